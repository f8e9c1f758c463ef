#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts Debian's stock kernel and its modules, for the VM test, into a cache
# folder: the package that linux-image-amd64 currently names is downloaded
# and unpacked there, never installed on this machine.
#
#   fetch_kernel.sh CACHE_DIR
#
# Leaves CACHE_DIR/boot/vmlinuz-VERSION and CACHE_DIR/lib/modules/VERSION
# with its module index;
# does nothing when that kernel is already there.
set -euo pipefail
cache=$1

package=$(LC_ALL=C apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*-amd64\)$/\1/p' | head -n 1)
[ -n "$package" ] || { echo "apt knows no linux-image-amd64: run apt-get update" >&2; exit 1; }
version=${package#linux-image-}
if [ -s "$cache/boot/vmlinuz-$version" ] && [ -f "$cache/lib/modules/$version/modules.dep" ]; then
    exit 0
fi

echo "Fetching the VM test's kernel: $package (unpacked into $cache)"
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# As root, apt would hand the download to its sandbox user, who cannot
# write into this private folder.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
(cd "$download" && apt-get "${sandbox[@]}" download "$package" >/dev/null)
rm -rf "$cache"
mkdir -p "$cache"
dpkg-deb -x "$download"/"$package"_*.deb "$cache"
[ -s "$cache/boot/vmlinuz-$version" ] || { echo "$package holds no boot/vmlinuz-$version" >&2; exit 1; }
# The package leaves the module index to its installation; the guest's
# initramfs is built from it.
depmod -b "$cache" "$version"
