#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a scratch prefix and starts the panel from there,
# offscreen, with no library path set: it must find its libraries by itself.
# Then builds the example the development files install, as a user would
# (pkg-config with PKG_CONFIG_PATH), and runs it: without a search path the
# loader does not find the prefix's libraries (it finds none, or the
# system's copy where the project's packages are installed); LD_LIBRARY_PATH
# or -Wl,-rpath makes it load the prefix's, as the README says.
#
# check_install_prefix.sh BUILD_DIR PREFIX C_COMPILER [LINK_OPTION...]
set -euo pipefail
build=$1 prefix=$2 cc=$3
shift 3
link_options=("$@")
programs=$prefix-programs

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$prefix" "$programs"
mkdir -p "$programs"
cmake --install "$build" --prefix "$prefix" >/dev/null
vantrel=$prefix/bin/Vantrel
# Read whole before it is searched: grep -q would stop early and, under
# pipefail, fail the pipeline by the SIGPIPE it leaves to ldd.
libraries=$(env -u LD_LIBRARY_PATH ldd "$vantrel")
grep -q "libTELMIRA_CE.so.2 => $prefix/" <<<"$libraries" ||
    fail "$vantrel does not find libTELMIRA_CE.so.2 under $prefix: $libraries"
# The panel runs until its dialog is closed: still running after two seconds
# means it loaded, bound the library and showed its dialog.
status=0
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen timeout 2 "$vantrel" || status=$?
[ $status -eq 124 ] || fail "Vantrel ended with status $status instead of running"
echo "Vantrel runs from $prefix"

example=$prefix/share/doc/libtelmira-ce-dev/examples/send_receive.c
[ -f "$example" ] || fail "no example installed at $example"
pc_dir=$(dirname "$(find "$prefix" -name telmira-ce.pc)")
pc() { PKG_CONFIG_PATH=$pc_dir pkg-config "$@" telmira-ce; }
libdir=$(pc --variable=libdir)
[ -f "$libdir/libTELMIRA_CE.so.2" ] && [[ "$libdir" == "$prefix/"* ]] ||
    fail "telmira-ce.pc gives libdir=$libdir, which holds no libTELMIRA_CE.so.2 of $prefix"
read -ra flags <<<"$(pc --cflags --libs)"
# build NAME [OPTION...]: the installed example, as C11 with warnings as errors.
build() {
    local name=$1
    shift
    "$cc" -std=c11 -Wall -Wextra -Werror "$example" "${flags[@]}" "${link_options[@]}" "$@" -o "$programs/$name"
}
# runs NAME [ENVIRONMENT...]: the program prints the frame it received.
runs() {
    local output
    output=$(env -u LD_LIBRARY_PATH "${@:2}" "$programs/$1" 2>&1) || fail "$1 failed: $output"
    [ "$output" = "123#DEADBEEF" ] || fail "$1 printed '$output', not 123#DEADBEEF"
}

# loads NAME [ENVIRONMENT...]: the program takes the prefix's library.
loads() {
    local loaded
    loaded=$(env -u LD_LIBRARY_PATH "${@:2}" ldd "$programs/$1")
    grep -q "libTELMIRA_CE.so.2 => $libdir/libTELMIRA_CE.so.2 " <<<"$loaded" ||
        fail "$1 does not load the library of $prefix: $loaded"
}

build plain
loaded=$(env -u LD_LIBRARY_PATH ldd "$programs/plain")
! grep -q "libTELMIRA_CE.so.2 => $prefix/" <<<"$loaded" ||
    fail "a program built without a search path found the prefix's library: $loaded"
loads plain LD_LIBRARY_PATH="$libdir"
runs plain LD_LIBRARY_PATH="$libdir"
build rpath "-Wl,-rpath,$libdir"
loads rpath
runs rpath
echo "the installed example builds against $prefix and runs with LD_LIBRARY_PATH or -Wl,-rpath"
