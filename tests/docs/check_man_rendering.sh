#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every built manual page as man shows it carries no Markdown that pandoc
# left as text: no "**" or "__" of emphasis that did not close, no
# backquote, no link's "](", no heading's "#", no HTML comment, no roff
# escape shown as text.
#
# check_man_rendering.sh MAN_DIR
set -euo pipefail
man_dir=$1
stray='\*\*|__|`|\]\(|^[[:space:]]*#+[[:space:]]|<!--|\\[-(fe]'
found=0 pages=0
for page in "$man_dir"/man*/*.gz; do
    [ -L "$page" ] && continue
    pages=$((pages + 1))
    lines=$(MANWIDTH=120 man -l "$page" 2>&1 | col -b | grep -nE -- "$stray" || true)
    if [ -n "$lines" ]; then
        echo "FAIL: $(basename "$page") shows markup:" >&2
        echo "$lines" >&2
        found=1
    fi
done
[ "$pages" -gt 0 ] || { echo "FAIL: no manual pages in $man_dir" >&2; exit 1; }
[ $found = 0 ] || exit 1
echo "the $pages manual pages render without stray markup"
