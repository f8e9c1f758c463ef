/* SPDX-License-Identifier: MIT */
// Property checks inside a fuzz target: a broken property prints what broke
// and aborts, so that libFuzzer stops and saves the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace telmira::fuzz {

inline void Require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

}  // namespace telmira::fuzz
