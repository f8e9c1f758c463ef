// SPDX-License-Identifier: MIT
#include "setting_report.h"

#include <cstdio>
#include <string>

#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {

// Writes each problem to standard error as one line led by the setting's variable name.
void ReportSettingProblem(std::string_view problem) {
    const std::string line = std::string(kDeviceMappingVariable) + ": " + std::string(problem) + "\n";
    std::fputs(line.c_str(), stderr);
}

std::nullptr_t OpenFailures::Fail(DWORD error, std::string_view problem) {
    // The exchange lets one of several threads failing together report; under kNone the flag
    // starts out true.
    if (!reported_.exchange(true)) ReportSettingProblem(device_ + ": " + std::string(problem));
    SetLastError(error);
    return nullptr;
}

}  // namespace telmira::platform::can
