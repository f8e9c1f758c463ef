/* SPDX-License-Identifier: MIT */
// Problems with the device-mapping setting go to standard error, since the
// library itself reports nothing but result codes.
#pragma once

#include <string_view>

namespace telmira::platform::can {

void ReportSettingProblem(std::string_view problem);

}  // namespace telmira::platform::can
