#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's library example, the C block right after its marker line, is
# the example program line for line.
#
# check_readme_example.sh README EXAMPLE
set -euo pipefail
readme=$1 example=$2
marker='<!-- the whole of examples/send_receive.c; a test keeps the two the same -->'

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ "$(grep -cxF -- "$marker" "$readme")" = 1 ] || fail "$readme has not exactly one line '$marker'"
# Prints the block's lines; exits 1 when the marker is not followed by a C
# block, 2 when the block never ends.
copy=$(awk -v marker="$marker" '
    state == 0 && $0 == marker { state = 1; next }
    state == 1 { if ($0 != "```c") exit 1; state = 2; next }
    state == 2 && $0 == "```" { state = 3; exit }
    state == 2 { print }
    END { if (state == 2) exit 2 }' "$readme") || fail "no whole C block right after the marker in $readme"
diff -u --label "$example" --label "README.md's copy" "$example" <(printf '%s\n' "$copy") ||
    fail "the README's example differs from $example"
echo "the README shows $example whole"
