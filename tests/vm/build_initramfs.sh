#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the test VM's uncompressed initramfs: busybox-static and can-utils
# from this machine's packages, the unpacked kernel's CAN modules, and the
# given programs (the one the guest runs first), each with the shared
# libraries it loads.
#
#   build_initramfs.sh KERNEL_VERSION OUTPUT PROGRAM...
#
# TELMIRA_VM_GUEST_ARGUMENTS, when set, replaces the first program's flags.
set -euo pipefail
version=$1 output=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
modules=${TELMIRA_VM_KERNEL_DIR:?the folder of the unpacked kernel package}/lib/modules/$version
# sch_tbf and tc slow a vcan's transmit queue to a real bus's pace.
wanted_modules=(can-raw vcan kvaser_pci sch_tbf)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# The guest's / is this folder: open to the unprivileged user a test runs
# programs as.
chmod 755 "$root"
mkdir -p "$root"/{bin,lib,modules,proc,sys,dev,tmp}

# A program and every library it loads; debug information is left behind.
add_program() {
    strip --strip-debug -o "$root/bin/$(basename "$1")" "$1"
    add_libraries "$1"
}

# 32-bit libraries go to /lib32, since they have the names of the 64-bit
# ones (an i386 build's guest program beside can-utils); the loader passes
# over those of the other word size on its path.
library_folder() {
    if [ "$(od -An -tu1 -j4 -N1 "$1" | tr -d ' ')" = 1 ]; then echo lib32; else echo lib; fi
}

add_libraries() {
    ldd "$1" | while read -r first arrow path _; do
        if [ "$arrow" = "=>" ] && [ -f "$path" ]; then
            local folder
            folder=$root/$(library_folder "$path")
            mkdir -p "$folder"
            [ -e "$folder/$first" ] || strip --strip-debug -o "$folder/$first" "$path"
        elif [ -f "$first" ]; then  # the program interpreter, at its own path
            mkdir -p "$root$(dirname "$first")"
            cp -L "$first" "$root$first"
        fi
    done
}

# A module after the modules it needs, in modules.dep's terms.
declare -A added=()
add_module() {
    local path=$1
    [ -n "${added[$path]:-}" ] && return
    local deps
    deps=$(grep -m1 "^$path:" "$modules/modules.dep" | cut -d: -f2)
    for dep in $deps; do add_module "$dep"; done
    added[$path]=1
    cp "$modules/$path" "$root/modules/"
    basename "$path" >> "$root/modules/load-order"
}

cp /bin/busybox "$root/bin/busybox"
for program in /usr/bin/cansend /usr/bin/candump /usr/bin/cangen /usr/sbin/tc "$@"; do add_program "$program"; done
# TELMIRA_VM_GUEST_FILES, when set, names a list of files, one a line, that
# go to the same paths in the guest (an interpreter's modules, with their
# times, by which compiled modules are checked); the shared objects among
# them bring the libraries they load.
while read -r file; do
    mkdir -p "$root$(dirname "$file")"
    cp -L --preserve=timestamps "$file" "$root$file"
    case $file in *.so) add_libraries "$file" ;; esac
done < "${TELMIRA_VM_GUEST_FILES:-/dev/null}"
for module in "${wanted_modules[@]}"; do
    path=$(grep -m1 -E "(^|/)$module\.ko:" "$modules/modules.dep" | cut -d: -f1)
    [ -n "$path" ] || { echo "kernel $version has no module $module" >&2; exit 1; }
    add_module "$path"
done
install -m 755 "$here/guest_init.sh" "$root/init"
basename "$1" > "$root/guest"  # the program /init runs
[ -z "${TELMIRA_VM_GUEST_ARGUMENTS:-}" ] || echo "$TELMIRA_VM_GUEST_ARGUMENTS" > "$root/arguments"

(cd "$root" && find . | cpio -o -H newc --quiet) > "$output"
