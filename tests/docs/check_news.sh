#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The version being built has its entry at the top of NEWS and of the Debian
# changelog, so that raising the version without saying what it brings fails.
#
# check_news.sh NEWS CHANGELOG VERSION
set -euo pipefail
news=$1 changelog=$2 version=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

newest=$(grep -m 1 -oE '^[0-9]+\.[0-9]+\.[0-9]+ \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$' "$news" | cut -d' ' -f1) ||
    fail "$news has no version heading such as '1.0.0 (2026-12-22)'"
[ "$newest" = "$version" ] || fail "the newest entry of $news is $newest, not $version"
entry=$(head -n 1 "$changelog")
[[ "$entry" == *" ($version) "* ]] || fail "the newest entry of $changelog is '$entry', not $version"
# Older versions keep their entries below, newest first.
mapfile -t versions < <(sed -nE 's/^.* \(([0-9.]+)\) unstable;.*$/\1/p' "$changelog")
[ "$(printf '%s\n' "${versions[@]}" | sort -rV)" = "$(printf '%s\n' "${versions[@]}")" ] ||
    fail "$changelog's entries are not newest first: ${versions[*]}"
for old in "${versions[@]}"; do
    grep -qE "^$old \(" "$news" || fail "$news has no entry for $old, which $changelog has"
done
echo "NEWS and the Debian changelog begin with $version"
