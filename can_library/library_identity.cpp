// SPDX-License-Identifier: MIT
// The library's version and its sample export.
#include "can_api.h"

namespace {
constexpr uint16_t kLibraryVersion = 0x0100;  // 1.0
constexpr int kSampleAnswer = 42;
}  // namespace

extern "C" uint16_t CAN_GetDllVersion(void) { return kLibraryVersion; }

extern "C" int fnTELMIRA(void) { return kSampleAnswer; }
