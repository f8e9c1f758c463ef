#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmarks' figures live in bench/README.md, made from the outputs of
# scripts/bench kept in bench/results/: its table must be the one they give,
# and the README, the pages beside it and the manual pages quote no rate or
# time of their own, which would drift from what the benchmarks print.
#
#   check_bench_figures.sh SOURCE_DIR
set -euo pipefail
root=$1
python3 "$root/bench/figures_table.py" --check "$root/bench/README.md" "$root"/bench/results/*.txt
pattern='[0-9] ?(k |M )?frames/s|[0-9] ?µs|frames per (CPU )?second'
pages=("$root/README.md" "$root"/docs/*.md "$root"/docs/man/*.md "$root/python/README.md" "$root/tests/README.md")
if grep -n -E "$pattern" "${pages[@]}" >&2; then
    echo "these figures belong in bench/README.md, made from what scripts/bench prints" >&2
    exit 1
fi
grep -q 'bench/README.md' "$root/README.md" || { echo "README.md does not point to bench/README.md" >&2; exit 1; }
