#!/bin/sh
# SPDX-License-Identifier: MIT
# telmira-candump acts on a signal that arrives just before it starts to
# wait on an idle device, at once: SIGTERM ends it, SIGUSR1 prints the drop
# count. RAISE_LIB raises the signal at that moment (raise_before_wait.c).
# Usage: signal_before_wait.sh TOOLS_DIR RAISE_LIB
set -eu
tools=$1
raise_lib=$2
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
TELMIRA_CAN_DEVICES="CAN1:=@idle"
export TELMIRA_CAN_DEVICES
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
# a sanitized build's runtime would refuse to load after the fixture
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
export ASAN_OPTIONS

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits (60 s at most: only a hang misses it) until the file holds the text.
await() {
    tries=0
    until grep -qsF "$2" "$1"; do
        tries=$((tries + 1))
        [ $tries -le 600 ] || return 1
        sleep 0.1
    done
}

# Each case writes a file of its own: a file shared with the case before
# could show that case's words before the new dump has even started.

# SIGTERM: the dump ends with no frame ever sent
err=$XDG_RUNTIME_DIR/term
RAISE_BEFORE_WAIT=15 LD_PRELOAD=$raise_lib "$tools/telmira-candump" CAN1: > /dev/null 2> "$err" &
dumper=$!
await "$err" "frames dropped" || { kill -KILL $dumper; fail "SIGTERM before the wait was not acted on"; }
wait $dumper || fail "the dump did not end cleanly"

# SIGUSR1 raised where the hook variable `$1` says (`$3` in the message):
# the drop count is printed with no frame ever sent
usr1_is_acted_on() {
    err=$XDG_RUNTIME_DIR/$2
    env "$1=10" LD_PRELOAD="$raise_lib" "$tools/telmira-candump" CAN1: > /dev/null 2> "$err" &
    dumper=$!
    await "$err" "CAN1: 0 frames dropped" || { kill -KILL $dumper; fail "SIGUSR1 $3 was not acted on"; }
    kill -TERM $dumper
    wait $dumper || fail "the dump did not end cleanly after SIGUSR1"
}
usr1_is_acted_on RAISE_BEFORE_WAIT usr1 "before the wait"
# while the signals are open, as the device is read before the wait
# (SIGTERM's alarm would end even a wait that missed it)
usr1_is_acted_on RAISE_WHILE_READING usr1_open "while reading"
echo "signals just before the wait: acted on"
