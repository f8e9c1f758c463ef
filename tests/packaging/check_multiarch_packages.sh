#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages of a build for another architecture (a toolchain file) beside
# the host's: both library packages are "Multi-Arch: same" and install side
# by side (dpkg itself judges, in a scratch root with a database of its own),
# lintian finds nothing in the other architecture's packages, and the tools
# of each architecture's package share a bus with the other's.
#
# check_multiarch_packages.sh SOURCE_DIR WORK_DIR VERSION TOOLCHAIN_FILE DEB_ARCH
set -euo pipefail
source_dir=$1
work=$2
version=$3
toolchain=$4
other_arch=$5
host_arch=$(dpkg --print-architecture)
mkdir -p "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }

# packages ARCH [CMAKE_ARGUMENTS...]: the packages of one build, without the
# panel (Qt is not there for every architecture) and the tests.
packages() {
    local arch=$1
    shift
    local build=$work/build-$arch
    step "the $arch packages"
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DTELMIRA_BUILD_TESTS=OFF -DTELMIRA_BUILD_BENCHMARKS=OFF -DTELMIRA_BUILD_PANEL=OFF "$@" \
        >"$work/configure-$arch.log" || { cat "$work/configure-$arch.log"; fail "configure $arch"; }
    cmake --build "$build" >"$work/build-$arch.log" || { cat "$work/build-$arch.log"; fail "build $arch"; }
    rm -rf "$work/debs-$arch"
    (cd "$build" && cpack -G DEB -B "$work/debs-$arch") >"$work/cpack-$arch.log" ||
        { cat "$work/cpack-$arch.log"; fail "cpack $arch"; }
}
package_file() {
    local file=$work/debs-$2/$1_${version}_$2.deb
    [ -f "$file" ] || fail "no package $1 for $2 in: $(ls "$work/debs-$2")"
    echo "$file"
}

packages "$host_arch"
packages "$other_arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain"

for arch in "$host_arch" "$other_arch"; do
    runtime=$(package_file libtelmira-ce2 "$arch")
    [ "$(dpkg-deb --field "$runtime" Architecture)" = "$arch" ] || fail "$(basename "$runtime") is not for $arch"
    [ "$(dpkg-deb --field "$runtime" Multi-Arch)" = same ] || fail "$(basename "$runtime") is not Multi-Arch: same"
    triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    # Read whole first: grep -q leaves at the first match, and under pipefail
    # the listing's tar, cut off by it, would fail the check.
    contents=$(dpkg-deb --contents "$runtime")
    grep -q "\./usr/lib/$triplet/libTELMIRA_CE\.so\.2 " <<<"$contents" ||
        fail "$(basename "$runtime") has no libTELMIRA_CE.so.2 in /usr/lib/$triplet"
done

step "lintian, $other_arch"
# It leaves caches in TMPDIR, so it gets a folder of its own here.
mkdir -p "$work/lintian-tmp"
TMPDIR=$work/lintian-tmp lintian --fail-on error,warning --tag-display-limit 0 \
    "$work/debs-$other_arch"/*_"$other_arch".deb || fail "lintian found faults"
rm -rf "$work/lintian-tmp"

step "both library packages installed side by side"
root=$work/root
rm -rf "$root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/log"
touch "$root/var/lib/dpkg/status"
scratch_dpkg() { dpkg --root="$root" --log="$root/var/log/dpkg.log" "$@"; }
scratch_dpkg --add-architecture "$other_arch"
# Only the libraries' own dependencies (libc and the like) are not in the
# scratch database.
scratch_dpkg --force-depends --install "$(package_file libtelmira-ce2 "$host_arch")" \
    "$(package_file libtelmira-ce2 "$other_arch")" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "dpkg refused to install both"; }
for arch in "$host_arch" "$other_arch"; do
    scratch_dpkg --status "libtelmira-ce2:$arch" | grep -qx 'Status: install ok installed' ||
        fail "libtelmira-ce2:$arch is not installed"
done

step "the tools of each architecture with the other's"
libraries=$(find "$root/usr/lib" -name libTELMIRA_CE.so.2 -printf '%h:')
for arch in "$host_arch" "$other_arch"; do
    rm -rf "$work/tools-$arch"
    dpkg --extract "$(package_file telmira-can-tools "$arch")" "$work/tools-$arch"
done
# The loader passes over libraries of the other word size on the path.
export LD_LIBRARY_PATH=$libraries
round_trip=$source_dir/tests/tools/round_trip.sh
sh "$round_trip" "$work/tools-$host_arch/usr/bin" "$work/tools-$other_arch/usr/bin" || fail "$other_arch tools to $host_arch"
sh "$round_trip" "$work/tools-$other_arch/usr/bin" "$work/tools-$host_arch/usr/bin" || fail "$host_arch tools to $other_arch"

echo "the $host_arch and $other_arch packages: side by side, lintian clean, one bus"
