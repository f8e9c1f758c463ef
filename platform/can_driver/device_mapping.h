/* SPDX-License-Identifier: MIT */
// One device's target as the setting writes it after "CANn:=": a Linux CAN
// interface's name or "@name" for a shared bus. The setting and
// telmira_can_map_device check a target by the same rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telmira::platform::can {

// No valid target is longer: "@" and a shared bus's name of 15, or an
// interface's name of 15.
constexpr std::size_t kLongestTarget = 16;

// Why `target` cannot be a device's mapping; empty when it can.
std::string DeviceTargetProblem(std::string_view target);

}  // namespace telmira::platform::can
