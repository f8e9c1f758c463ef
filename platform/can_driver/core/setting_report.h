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

// Whether a device's failed opens are told on standard error: those of the
// setting's mappings are, once; those of a program's own mapping
// (telmira_can_map_device) are not, since the program names what its user
// typed, and the setting had no part in it.
enum class OpenReports { kOnce, kNone };

// The failed opens of one mapped device: a program that retries an open
// must not fill standard error, so only the first is reported there; every
// one sets the last error.
class OpenFailures {
public:
    // `device` names the device and what it is mapped to: "CAN1: (can0)".
    OpenFailures(std::string device, OpenReports reports)
        : device_(std::move(device)), reported_(reports == OpenReports::kNone) {}

    // Null, as the failed open returns.
    std::nullptr_t Fail(DWORD error, std::string_view problem);

private:
    std::string device_;
    std::atomic<bool> reported_{false};
};

}  // namespace telmira::platform::can
