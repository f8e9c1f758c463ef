/* SPDX-License-Identifier: MIT */
// One device's target as the setting writes it after "CANn:=": a Linux CAN
// interface's name or "@name" for a shared bus. The setting and
// telmira_can_map_device check a target by the same rule.
#pragma once

#include <string>
#include <string_view>

namespace telmira::platform::can {

// Why `target` cannot be a device's mapping; empty when it can.
std::string DeviceTargetProblem(std::string_view target);

}  // namespace telmira::platform::can
