#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked source, script and build file names its licence in its first
# three lines. Data and prose are left out: fuzz seeds, pictures, Markdown,
# JSON (which has no comments), the licence itself, NEWS and the Debian templates
# that are written out as they stand.
#
# check_spdx_lines.sh SOURCE_DIR
set -euo pipefail
cd "$1"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout: nothing to check"; exit 77; }

missing=0
while IFS= read -r file; do
    case $file in
        tests/fuzz/corpus/* | *.png | *.md | *.json | LICENSE | NEWS | packaging/debian/changelog.in | packaging/debian/copyright.in) continue ;;
    esac
    if ! grep -q 'SPDX-License-Identifier: MIT' <<<"$(head -n 3 "$file")"; then
        echo "no SPDX-License-Identifier line: $file"
        missing=$((missing + 1))
    fi
done < <(git ls-files)
[ "$missing" -eq 0 ] || { echo "$missing files without their licence line"; exit 1; }
echo "every source, script and build file names its licence"
