#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and asks man, with that prefix's
# pages alone on MANPATH, which page each name a user types opens. man
# matches names in any case and looks in section 3 before 7, so the
# setting's page must be the only page of its name in any section.
#
# check_man_pages.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1 prefix=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
manpath=$(dirname "$(find "$prefix" -name TELMIRA_CE.3.gz)")/..
[ -d "$manpath/man3" ] || fail "no manual pages installed under $prefix"

# Name typed, then the page file it must open.
expected=(
    "TELMIRA_CAN_DEVICES" "man7/TELMIRA_CAN_DEVICES.7.gz"
    "telmira_can_devices" "man7/TELMIRA_CAN_DEVICES.7.gz"
    "7 TELMIRA_CAN_DEVICES" "man7/TELMIRA_CAN_DEVICES.7.gz"
    "telmira_can_devices.h" "man3/telmira_can_devices.h.3.gz"
    "telmira_can_wait_descriptor" "man3/telmira_can_wait_descriptor.3.gz"
    "TELMIRA_CE" "man3/TELMIRA_CE.3.gz"
    "CAN_Init" "man3/CAN_Init.3.gz"
    "telmira-candump" "man1/telmira-candump.1.gz"
    "Vantrel" "man1/Vantrel.1.gz"
)
for ((i = 0; i < ${#expected[@]}; i += 2)); do
    name=${expected[i]} page=$manpath/${expected[i + 1]}
    # shellcheck disable=SC2086  # "7 NAME" is a section and a name
    found=$(MANPATH=$manpath man -w ${name}) || fail "man -w $name finds nothing"
    [ "$(realpath "$found")" = "$(realpath "$page")" ] || fail "man -w $name opens $found, not $page"
done
# The C calls' page links to the header's page: `man telmira_can_wait_descriptor`
# shows the calls, never the setting.
[ "$(realpath "$manpath/man3/telmira_can_wait_descriptor.3.gz")" = "$(realpath "$manpath/man3/telmira_can_devices.h.3.gz")" ] ||
    fail "telmira_can_wait_descriptor(3) is not the header's page"
if MANPATH=$manpath man -w 3 TELMIRA_CAN_DEVICES >/dev/null 2>&1; then
    fail "a section-3 page still answers to TELMIRA_CAN_DEVICES"
fi

# The setting's page shows every form, its checks and the shared bus's file.
# Spaces squeezed: justification widens gaps wherever a line's words fall.
text=$(MANPATH=$manpath MANWIDTH=200 man TELMIRA_CAN_DEVICES 2>/dev/null | col -b | tr -s ' \t' '  ')
for words in "CANn:=interface" "CANn:=@name" "The virtual bus of the process" "ERROR_BAD_DEVICE" \
    "ERROR_DEV_NOT_EXIST" "ERROR_ACCESS_DENIED" '$XDG_RUNTIME_DIR/telmira-can-name' "/dev/shm/telmira-can-uid-name" \
    "the last device to close removes it" "To remove a leftover by hand"; do
    grep -qF -- "$words" <<<"$text" || fail "man TELMIRA_CAN_DEVICES does not say '$words'"
done
echo "man finds every page by its names in $prefix"
