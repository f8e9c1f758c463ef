#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a scratch prefix and starts the panel from there,
# offscreen, with no library path set: it must find its libraries by itself.
#
# check_install_prefix.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1 prefix=$2

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
vantrel=$prefix/bin/Vantrel
# Read whole before it is searched: grep -q would stop early and, under
# pipefail, fail the pipeline by the SIGPIPE it leaves to ldd.
libraries=$(env -u LD_LIBRARY_PATH ldd "$vantrel")
if ! grep -q "libTELMIRA_CE.so.1 => $prefix/" <<<"$libraries"; then
    echo "FAIL: $vantrel does not find libTELMIRA_CE.so.1 under $prefix:" >&2
    echo "$libraries" >&2
    exit 1
fi
# The panel runs until its dialog is closed: still running after two seconds
# means it loaded, bound the library and showed its dialog.
status=0
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen timeout 2 "$vantrel" || status=$?
[ $status -eq 124 ] || { echo "FAIL: Vantrel ended with status $status instead of running" >&2; exit 1; }
echo "Vantrel runs from $prefix"
