/* SPDX-License-Identifier: MIT */
// The 15-byte record that the driver's reads and writes carry, and its
// checked translation to and from a frame.
#pragma once

#include <cstdint>
#include <optional>

#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {

// Mode (0 standard, 1 extended), RTR (0 data, 1 remote), ID (little-endian),
// DLC, eight data bytes.
constexpr DWORD kRecordSize = 15;

// The frame a record describes, or nothing when a field is out of range:
// Mode or RTR above 1, ID above the mode's limit, DLC above 8. Data bytes
// the frame does not carry are dropped.
std::optional<CanFrame> FrameFromRecord(const uint8_t* record);

void RecordFromFrame(const CanFrame& frame, uint8_t* record);

}  // namespace telmira::platform::can
