#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages from a clean build of the tree, unpacks them into
# a scratch root, builds the example program and a program that reads the
# last error against the unpacked files with find_package and with
# pkg-config, runs them on the virtual bus, starts the panel from the
# unpacked files, checks the library package's symbols file against its
# libraries, and has lintian check every package.
#
# check_packages.sh SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
source_dir=$1
work=$2
version=$3
build=$work/build
debs=$work/debs
root=$work/root
mkdir -p "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }

step "build the packages"
# The build folder stays between runs, so that a rerun only rebuilds changes.
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTELMIRA_BUILD_TESTS=OFF >"$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" >"$work/build.log" || { cat "$work/build.log"; fail "build"; }
rm -rf "$debs" "$root" "$work"/consumer-*
(cd "$build" && cpack -G DEB -B "$debs") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
! grep -i -B2 -A6 'warning' "$work/cpack.log" || fail "cpack warned"

package_file() {
    local files=("$debs/$1_${version}_"*.deb)
    [ -f "${files[0]}" ] || fail "no package $1 in: $(ls "$debs")"
    echo "${files[0]}"
}
expect_depends() {
    local depends
    depends=$(dpkg-deb --field "$1" Depends)
    grep -Eq "$2" <<<"$depends" || fail "$(basename "$1"): Depends '$depends' has no match for '$2'"
}

step "package relations"
runtime=$(package_file libtelmira-ce2)
dev=$(package_file libtelmira-ce-dev)
panel=$(package_file vantrel)
tools=$(package_file telmira-can-tools)
python=$(package_file python3-telmira-can)
packages=("$runtime" "$dev" "$panel" "$tools" "$python")
expect_depends "$runtime" '(^|, )libc6 \(>= [0-9.]+\)'
expect_depends "$runtime" '(^|, )libstdc\+\+6 \(>= [0-9.]+\)'
expect_depends "$dev" "(^|, )libtelmira-ce2 \\(= $version\\)"
dpkg-deb --info "$runtime" shlibs | grep -qx "libTELMIRA_CE 2 libtelmira-ce2 (>= $version)" ||
    fail "the runtime package declares no shlibs entry for libTELMIRA_CE.so.2"
expect_depends "$panel" "(^|, )libtelmira-ce2 \\(= $version\\)"
expect_depends "$panel" '(^|, )libqt6widgets6 \(>= [0-9.]+\)'
expect_depends "$panel" '(^|, )qt6-qpa-plugins(,|$)'
expect_depends "$tools" "(^|, )libtelmira-ce2 \\(= $version\\)"
expect_depends "$python" "(^|, )libtelmira-ce2 \\(>= $version\\)"
expect_depends "$python" '(^|, )python3-can(,|$)'
[ "$(dpkg-deb --field "$python" Architecture)" = all ] || fail "python3-telmira-can is not for all architectures"
# Each description as written: no character of CPack's own lists in it.
for p in "${packages[@]}"; do
    description=$(dpkg-deb --field "$p" Description)
    ! grep -q ';' <<<"$description" || fail "$(basename "$p"): Description has a ';': $description"
done
grep -qF "The interface telmira of python-can: can.Bus(interface='telmira'," <<<"$(dpkg-deb --field "$python" Description)" ||
    fail "python3-telmira-can's description is not the one written: $(dpkg-deb --field "$python" Description)"
# Read whole first, as grep -q would cut the listing off under pipefail.
contents=$(dpkg-deb --contents "$runtime")
grep -q '/usr/bin/' <<<"$contents" && fail "the library package holds programs"
[ "$(dpkg-deb --field "$runtime" Multi-Arch)" = same ] || fail "the library package is not Multi-Arch: same"
shared=$(for p in "${packages[@]}"; do dpkg-deb --contents "$p" | awk '$1 !~ /^d/ {print $6}'; done | sort | uniq -d)
[ -z "$shared" ] || fail "files in more than one package: $shared"

step "the symbols file lists exactly what the libraries export"
# dpkg-gensymbols compares the libraries in the package's tree with the
# package's own symbols file; -c4 fails on any symbol added or missing.
runtime_tree=$work/runtime-tree
rm -rf "$runtime_tree"
dpkg-deb --raw-extract "$runtime" "$runtime_tree"
[ -f "$runtime_tree/DEBIAN/symbols" ] || fail "the runtime package has no symbols file"
for library in libTELMIRA_CE.so.2 libtelmira_platform.so.2; do
    grep -q "^$library libtelmira-ce2 #MINVER#\$" "$runtime_tree/DEBIAN/symbols" ||
        fail "the symbols file has no section for $library"
done
(cd "$work" && dpkg-gensymbols -plibtelmira-ce2 -v"$version" -P"$runtime_tree" -I"$runtime_tree/DEBIAN/symbols" \
    -O"$work/symbols.found" -c4) || fail "the symbols file and the libraries' exports differ"

step "unpack into $root"
for p in "${packages[@]}"; do dpkg --extract "$p" "$root"; done
libdir=$(dirname "$(find "$root/usr/lib" -name libTELMIRA_CE.so.2)")
pcdir=$(dirname "$(find "$root/usr" -name telmira-ce.pc)")
[ -d "$libdir" ] && [ -d "$pcdir" ] || fail "libTELMIRA_CE.so.2 or telmira-ce.pc is missing"
grep -q '^\.TH "TELMIRA_CE" "3"' <<<"$(zcat "$root/usr/share/man/man3/CAN_ReceiveMsg.3.gz")" ||
    fail "man CAN_ReceiveMsg does not reach TELMIRA_CE(3)"

step "pkg-config file of an install elsewhere"
local_prefix=$work/consumer-prefix
cmake --install "$build" --prefix "$local_prefix" --component development >/dev/null
installed_prefix=$(PKG_CONFIG_LIBDIR=$(dirname "$(find "$local_prefix" -name telmira-ce.pc)") pkg-config --variable=prefix telmira-ce)
[ "$installed_prefix" = "$local_prefix" ] || fail "installed under $local_prefix, telmira-ce.pc says prefix=$installed_prefix"

step "a whole install elsewhere finds itself"
# This build, configured for /usr, put into a user's prefix: the libraries
# lie in the multiarch folder there too, and find each other by their own
# search path; python-can needs the one PYTHONPATH line the README gives.
home_prefix=$work/consumer-home
rm -rf "$home_prefix"
cmake --install "$build" --prefix "$home_prefix" >/dev/null
home_library=$home_prefix/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libTELMIRA_CE.so.2
[ -f "$home_library" ] || fail "no $home_library"
[ -f "$(dirname "$home_library")/pkgconfig/telmira-ce.pc" ] || fail "telmira-ce.pc is not beside $home_library in pkgconfig/"
called=$(env -u LD_LIBRARY_PATH -u PYTHONPATH /usr/bin/python3 -c \
    'import ctypes, sys; library = ctypes.CDLL(sys.argv[1]); print(library.CAN_Init(0, 1))' "$home_library") ||
    fail "ctypes cannot load $home_library with no library path"
[ "$called" = 0 ] || fail "CAN_Init through ctypes gave $called"
loaded=$(cd "$work" && env -u LD_LIBRARY_PATH PYTHONPATH="$home_prefix/lib/python3/dist-packages" /usr/bin/python3 -c '
import can
with can.Bus(interface="telmira", channel="CAN1:"):
    with open("/proc/self/maps") as maps:
        print(*sorted({line.split()[-1] for line in maps if "libTELMIRA_CE" in line}))') ||
    fail "python-can cannot open the interface from $home_prefix"
[ "$loaded" = "$(readlink -f "$home_library")" ] || fail "python-can of $home_prefix loaded '$loaded'"
env -u LD_LIBRARY_PATH "$home_prefix/bin/telmira-cansend" --version >/dev/null || fail "the tools do not start from $home_prefix"

step "pkg-config answers to both names"
pc_flags() { PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$pcdir pkg-config --cflags --libs "$1"; }
[ "$(pc_flags telmira-ce)" = "$(pc_flags TELMIRA_CE)" ] ||
    fail "telmira-ce gives '$(pc_flags telmira-ce)', TELMIRA_CE gives '$(pc_flags TELMIRA_CE)'"

# run PROGRAM EXPECTED_OUTPUT: runs a program built against the unpacked files.
run() {
    local output
    output=$(env LD_LIBRARY_PATH="$libdir" "$1" 2>&1) || fail "$1 failed: $output"
    [ "$output" = "$2" ] || fail "$1 printed '$output', not '$2'"
}

# with_find_package PROJECT_DIR PROGRAM EXPECTED_OUTPUT
with_find_package() {
    local consumer=$work/consumer-cmake-$2
    step "$2 built with find_package"
    cmake -S "$1" -B "$consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >"$consumer.log" ||
        { cat "$consumer.log"; fail "configure $1"; }
    local found
    found=$(sed -n 's/^TELMIRA_CE_DIR:PATH=//p' "$consumer/CMakeCache.txt")
    [[ "$found" == "$root/"* ]] || fail "find_package found TELMIRA_CE at '$found', not in $root"
    cmake --build "$consumer" >>"$consumer.log" || { cat "$consumer.log"; fail "build $1"; }
    run "$consumer/$2" "$3"
}

# with_pkg_config SOURCE PROGRAM EXPECTED_OUTPUT
with_pkg_config() {
    step "$2 built with pkg-config"
    local flags
    flags=$(pc_flags telmira-ce)
    # shellcheck disable=SC2086  # the flags are words
    cc -std=c11 -Wall -Wextra -Werror "$1" $flags -o "$work/consumer-pkg-config-$2"
    run "$work/consumer-pkg-config-$2" "$3"
}

# The example as the -dev package ships it, with its CMake project.
examples=$root/usr/share/doc/libtelmira-ce-dev/examples
with_find_package "$examples" can_send_receive '123#DEADBEEF'
with_pkg_config "$examples/send_receive.c" can_send_receive '123#DEADBEEF'
probe=$(cd "$(dirname "$0")" && pwd)/last_error_probe
with_find_package "$probe" last_error_probe ERROR_NO_DATA
with_pkg_config "$probe/last_error_probe.c" last_error_probe ERROR_NO_DATA

step "python-can finds the unpacked interface"
found=$(cd "$work" && env PYTHONPATH="$root/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" /usr/bin/python3 -c \
    'import can; print(len(can.detect_available_configs("telmira")))') || fail "python-can cannot load the interface"
[ "$found" = 8 ] || fail "python-can lists $found devices of the interface telmira, not 8"

step "Vantrel starts from the unpacked files"
desktop-file-validate "$root/usr/share/applications/vantrel.desktop"
for size in 16 32; do
    [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/vantrel.png" ] || fail "no ${size}x${size} icon"
done
# The panel runs until its dialog is closed: still running after two
# seconds means it loaded, bound the library and showed its dialog.
status=0
env LD_LIBRARY_PATH="$libdir" QT_QPA_PLATFORM=offscreen timeout 2 "$root/usr/bin/Vantrel" || status=$?
[ $status -eq 124 ] || fail "Vantrel ended with status $status instead of running"
step "lintian"
# Errors and warnings fail; an override in a package says why it is right.
# It leaves caches in TMPDIR, so it gets a folder of its own here.
mkdir -p "$work/lintian-tmp"
TMPDIR=$work/lintian-tmp lintian --fail-on error,warning --no-tag-display-limit "${packages[@]}" ||
    fail "lintian found faults"
rm -rf "$work/lintian-tmp"

echo "packages, find_package, pkg-config and the programs built against them: all good"
