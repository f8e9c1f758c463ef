/* SPDX-License-Identifier: MIT */
// Splits a stream device name such as "CAN2:" into its prefix and index.
#pragma once

#include <optional>
#include <string>

#include "telmira_platform/win32.h"

namespace telmira::platform {

struct DeviceName {
    std::string prefix;  // upper case: device names ignore case
    unsigned index = 0;
};

// Accepts letters, then one to three decimal digits, then ':' and nothing more.
std::optional<DeviceName> ParseDeviceName(LPCWSTR name);

}  // namespace telmira::platform
