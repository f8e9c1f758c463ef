#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/tell-skipped on a real CTest report: a GoogleTest skip and a skip
# by exit status each come with their reason; tests that ran are not named.
#
# check_tell_skipped.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
rm -rf "$work"
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME gtest_like COMMAND sh -c "echo '[ RUN      ] A.B'; echo 'a.cpp:12: Skipped'; echo 'only root can do it'; echo '[  SKIPPED ] A.B (0 ms)'")
set_tests_properties(gtest_like PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME by_status COMMAND sh -c "echo 'checking'; echo 'not a git checkout: nothing to check'; exit 77")
set_tests_properties(by_status PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME ran COMMAND sh -c "echo 'a.cpp:1: Skipped'; echo 'words a test printed'")
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null
(cd "$work/build" && ctest --output-junit "$work/report.xml" >/dev/null)
told=$(python3 "$source_dir/scripts/tell-skipped" "$work/report.xml")
expected="Skipped, and why:
  gtest_like: only root can do it
  by_status: not a git checkout: nothing to check"
[ "$told" = "$expected" ] || { printf 'FAIL: tell-skipped said:\n%s\nnot:\n%s\n' "$told" "$expected" >&2; exit 1; }
echo "skipped tests are told with their reasons"
