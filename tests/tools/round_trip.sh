#!/bin/sh
# SPDX-License-Identifier: MIT
# The tools' round trip on a shared bus in a private runtime folder: a dump
# of a replayed log holds the log's frames, in order; bad input ends with
# exit 1 and the offending text. The frames may come from the tools of
# another build (another ABI's), which must share the bus.
# Usage: round_trip.sh TOOLS_DIR [SENDING_TOOLS_DIR]
set -eu
tools=$1
senders=${2:-$1}
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
TELMIRA_CAN_DEVICES="CAN1:=@trip,CAN2:=@trip"
export TELMIRA_CAN_DEVICES
trap 'kill ${dumper:-} 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
log=$XDG_RUNTIME_DIR/in.log
dump=$XDG_RUNTIME_DIR/dump.log

fail() { echo "FAIL: $*" >&2; exit 1; }

# a log as can-utils writes it: comments, six and nine decimals, every kind of frame
cat > "$log" <<'LOG'
# recorded on the bench
(1700000000.000000) can0 123#DEADBEEF
(1700000000.000100) can0 12345678#R
(1700000000.000200) can0 7FF#
(1700000000.000300) can0 001#R8
(1700000000.000400) vcan1 1FFFFFFF#0102030405060708
(1700000000.000500000) can0 000#00
LOG
frames=$(grep -c '^(' "$log")

# dump CAN2: at the senders' rate, then prove it listens before the replay starts
"$tools/telmira-candump" -b 500000 -L CAN2: > "$dump" 2>/dev/null &
dumper=$!
tries=0
until grep -qs ' 7FE#' "$dump"; do
    tries=$((tries + 1))
    [ $tries -le 600 ] || fail "the dump never started"
    "$senders/telmira-cansend" CAN1: 7FE#
    sleep 0.1
done

# a frame at another rate never reaches the dump (it would end up among the
# replayed frames); replay at the log's pace, then as fast as possible; every
# rate is taken
"$senders/telmira-cansend" -b 125000 CAN1: 7FD#
"$senders/telmira-canplayer" -b 500000 -I "$log" CAN1:
"$senders/telmira-canplayer" -b 500000 -t CAN1: < "$log"
for rate in 10000 20000 50000 100000 125000 250000 500000 800000 1000000; do
    "$senders/telmira-cansend" -b $rate CAN1: 7FE# || fail "cansend refused -b $rate"
    "$senders/telmira-canplayer" -b $rate -t CAN1: < /dev/null || fail "canplayer refused -b $rate"
done
tries=0
until [ "$(grep -vc ' 7FE#' "$dump")" -ge $((2 * frames)) ]; do
    tries=$((tries + 1))
    [ $tries -le 600 ] || fail "the dump holds too few frames"
    sleep 0.1
done
kill -TERM $dumper
wait $dumper || fail "the dump did not end cleanly"

expected=$(grep '^(' "$log" | awk '{print $3}')
got=$(grep -v ' 7FE#' "$dump" | awk '{print $3}')
[ "$got" = "$(printf '%s\n%s' "$expected" "$expected")" ] || fail "dump differs from the log: $got"
grep -v ' 7FE#' "$dump" | awk '{print $2}' | grep -qvx CAN2: && fail "a line names another device"

# without -b a tool requests no rate, so a dump hears a sender at any rate
"$tools/telmira-candump" -n 1 -L CAN2: > "$XDG_RUNTIME_DIR/any-rate.log" 2>/dev/null &
anyrate=$!
tries=0
while kill -0 $anyrate 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -le 600 ] || { kill $anyrate; fail "a dump without -b never heard a sender at 250000 bit/s"; }
    "$senders/telmira-cansend" -b 250000 CAN1: 321#
    sleep 0.1
done
wait $anyrate || fail "the dump without -b did not end cleanly"
grep -q ' 321#$' "$XDG_RUNTIME_DIR/any-rate.log" || fail "the dump without -b heard no 321#"

# bad input: exit 1, naming the text
for bad in "CAN1: 1234#00" "CAN1: 123#R9" "CAN1: 123#112" "CAN1: 123#0102030405060708AA" "CAN9: 123#00" "CAN1: 800#"; do
    set -- $bad
    if "$tools/telmira-cansend" "$1" "$2" 2> "$XDG_RUNTIME_DIR/err"; then fail "cansend took '$bad'"; fi
    grep -qF -- "\"$1\"" "$XDG_RUNTIME_DIR/err" || grep -qF -- "\"$2\"" "$XDG_RUNTIME_DIR/err" || fail "no offending text for '$bad'"
done
for bad in "(1.000000) can0 12#00" "(1.000000) can0 123#00 X" "(1.000000) can0 123#00 R R"; do
    echo "$bad" | { if "$tools/telmira-canplayer" CAN1: 2> "$XDG_RUNTIME_DIR/err"; then fail "canplayer took '$bad'"; fi; }
    grep -qF "\"$bad\"" "$XDG_RUNTIME_DIR/err" || fail "canplayer named no line for '$bad'"
done
for rate in 300000 5000 1000001 500k 0 0x7A120 -500000 " 500000" 18446744073709551616500000 ""; do
    for run in "telmira-cansend -b X CAN1: 123#00" "telmira-candump -b X CAN1:" "telmira-canplayer -b X CAN1:"; do
        set -- $run
        status=0
        "$tools/$1" "$2" "$rate" "$4" ${5:-} < /dev/null 2> "$XDG_RUNTIME_DIR/err" || status=$?
        [ $status -eq 1 ] || fail "$1 -b '$rate': exit $status"
        grep -qF -- "\"$rate\" is not a bit rate" "$XDG_RUNTIME_DIR/err" || fail "$1 named no rate for '$rate'"
    done
done
# the error lists every rate -b takes
for rate in 10000 20000 50000 100000 125000 250000 500000 800000 1000000; do
    grep -qE -- "(: |, )$rate(,|\$)" "$XDG_RUNTIME_DIR/err" || fail "the rates listed leave out $rate"
done
for tool in telmira-cansend telmira-candump telmira-canplayer; do
    "$tools/$tool" --help 2>&1 | grep -q Usage || fail "$tool --help"
done
echo "round trip: $frames frames twice, as logged"
