/* SPDX-License-Identifier: MIT */
// A frame as a raw CAN socket carries it: Mode 1 is CAN_EFF_FLAG, RTR 1 is
// CAN_RTR_FLAG, DLC is the frame length.
#pragma once

#include <linux/can.h>

#include <optional>

#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {

can_frame SocketFrameOf(const CanFrame& frame);

// Nothing for an error frame, which is not a frame on the bus.
std::optional<CanFrame> FrameOfSocketFrame(const can_frame& frame);

}  // namespace telmira::platform::can
