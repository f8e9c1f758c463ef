#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The SocketCAN test: this machine's kernel has no CAN sockets, so it boots
# Debian's stock kernel under QEMU with the guest test in an initramfs and
# passes when the guest test does.
#
#   TELMIRA_VM_KERNEL_DIR=DIR run_vm_test.sh GUEST_PROGRAM WORK_DIR [PROGRAM...]
#
# The further programs (an example, the tools) go into the guest's /bin.
#
# Software emulation by default; TELMIRA_VM_ACCEL=kvm uses KVM where it can
# run a stock kernel. TELMIRA_VM_CPUS gives the guest more than one processor.
set -euo pipefail
guest=$1 work=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
# The boot takes 7 to 12 s here and the guest tests about a minute; the
# sanitizer build on two busy cores took over two. The limit is one only a
# hang misses; a benchmark may set its own (TELMIRA_VM_TIME_LIMIT, seconds).
boot_limit=${TELMIRA_VM_TIME_LIMIT:-420}

# Debian's kernel package, unpacked by fetch_kernel.sh (bash scripts/setup test).
kernel_dir=${TELMIRA_VM_KERNEL_DIR:?the folder of the unpacked kernel package}
kernel=$(ls "$kernel_dir"/boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$kernel" ] || { echo "no kernel in $kernel_dir: run bash scripts/setup test" >&2; exit 1; }
version=${kernel##*/vmlinuz-}
mkdir -p "$work"

# The uncompressed kernel boots in half the time; it is taken out of the
# bzImage once and kept. Without it the bzImage boots as it is.
boot_image() {
    local image=$work/vmlinux-$version
    if [ ! -s "$image" ] || [ "$image" -ot "$kernel" ]; then
        rm -f "$image"
        local offset
        for offset in $(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$kernel" | cut -d: -f1); do
            tail -c +$((offset + 1)) "$kernel" | xz -dc 2>/dev/null > "$image.part" || true
            if [ "$(head -c 4 "$image.part" | od -An -c | tr -d ' ')" = "177ELF" ]; then
                mv "$image.part" "$image"
                break
            fi
        done
        rm -f "$image.part"
    fi
    if [ -s "$image" ]; then echo "$image"; else echo "$kernel"; fi
}

image=$(boot_image)
# On a busy host the emulated timer can miss the kernel's IO-APIC check,
# which then panics; the check proves nothing about an emulated board.
bash "$here/build_initramfs.sh" "$version" "$work/initramfs.cpio" "$guest" $*
rm -f "$work/console.log" "$work/guest.log" "$work/guest.txt"

started=$SECONDS
status=0
timeout "$boot_limit" qemu-system-x86_64 \
    -nodefaults -no-reboot -display none \
    -machine "q35,accel=${TELMIRA_VM_ACCEL:-tcg}" -cpu max -smp "${TELMIRA_VM_CPUS:-1}" -m 512 \
    -kernel "$image" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1 no_timer_check" \
    -serial "file:$work/console.log" -serial "file:$work/guest.log" \
    -object can-bus,id=canbus0 \
    -device kvaser_pci,canbus=canbus0 -device kvaser_pci,canbus=canbus0 || status=$?

# The serial port ends its lines with CR LF.
tr -d '\r' < "$work/guest.log" > "$work/guest.txt" 2>/dev/null || true
cat "$work/guest.txt"
echo "== VM ran $((SECONDS - started)) s (kernel $version)"
if [ "$status" -ne 0 ]; then
    [ "$status" -eq 124 ] && echo "the VM did not finish within $boot_limit s" >&2 || echo "qemu failed ($status)" >&2
    tail -n 30 "$work/console.log" >&2 || true
    exit 1
fi
# The guest's standard error is in its log: no dependency of the library
# may speak there (libsocketcan's words, which it once printed).
if grep -E 'no (bittiming|berr_counter|ctrlmode|restart_ms|state) data found' "$work/guest.txt"; then
    echo "a dependency wrote to the guest's standard error" >&2
    exit 1
fi
if ! grep -qx 'TELMIRA-VM-RESULT 0' "$work/guest.txt"; then
    echo "the guest test failed or did not report" >&2
    tail -n 30 "$work/console.log" >&2 || true
    exit 1
fi
