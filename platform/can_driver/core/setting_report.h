/* SPDX-License-Identifier: MIT */
// Problems with the device-mapping setting go to standard error, since the
// library itself reports nothing but result codes.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "telmira_platform/win32.h"

namespace telmira::platform::can {

void ReportSettingProblem(std::string_view problem);

// The failed opens of one mapped device: a program that retries an open
// must not fill standard error, so only the first is reported there; every
// one sets the last error.
class OpenFailures {
public:
    // `device` names the device and what it is mapped to: "CAN1: (can0)".
    explicit OpenFailures(std::string device) : device_(std::move(device)) {}

    // Null, as the failed open returns.
    std::nullptr_t Fail(DWORD error, std::string_view problem);

private:
    std::string device_;
    std::atomic<bool> reported_{false};
};

}  // namespace telmira::platform::can
