#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# /init of the test VM: loads the CAN modules, creates vcan0 and vcan1 and
# runs the guest program named in /guest with its output on the second
# serial port.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# /tmp stays the initramfs's own, which is already in memory: a tmpfs over it
# would hide the files a build under /tmp put there for the guest.
mkdir -p /tmp

exec 3>/dev/ttyS1
for module in $(cat /modules/load-order); do
    insmod "/modules/$module" || echo "insmod $module failed" >&3
done
for link in vcan0 vcan1; do
    ip link add dev "$link" type vcan && ip link set "$link" up || echo "no $link" >&3
done

export LD_LIBRARY_PATH=/lib:/lib32
# A benchmark's image names its flags in /arguments; a test's has none.
arguments=$(cat /arguments 2>/dev/null || echo --gtest_color=no)
"/bin/$(cat /guest)" $arguments >&3 2>&3
echo "TELMIRA-VM-RESULT $?" >&3
# Closing the port's last descriptor waits until it has sent everything.
exec 3>&-
poweroff -f
