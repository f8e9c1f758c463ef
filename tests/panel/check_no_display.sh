#!/bin/sh
# SPDX-License-Identifier: MIT
# Vantrel started where no window system can be reached ends with status 1
# and says how to start it, never with an abort.
#
# check_no_display.sh VANTREL
vantrel=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT

fail() {
    echo "FAIL: $*" >&2
    cat "$err" >&2
    exit 1
}

# no display at all, one that does not answer, and a platform that does not exist
for display in "" ":97" "platform"; do
    case $display in
    "") env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$vantrel" 2> "$err" ;;
    platform) env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=nosuchplatform "$vantrel" 2> "$err" ;;
    *) env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$vantrel" 2> "$err" ;;
    esac
    status=$?
    [ "$status" = 1 ] || fail "display '$display': exit status $status, not 1"
    grep -q '^Vantrel: no window system to show the panel on' "$err" || fail "display '$display': no advice"
    grep -q 'QT_QPA_PLATFORM=offscreen' "$err" || fail "display '$display': offscreen not named"
    grep -q 'xvfb-run' "$err" || fail "display '$display': xvfb-run not named"
    grep -q 'Reinstalling' "$err" && fail "display '$display': Qt's advice to reinstall shown"
done
echo "Vantrel without a display ends with status 1 and says how to start it"
