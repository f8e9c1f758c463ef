// SPDX-License-Identifier: MIT
#include "socketcan_frame.h"

#include <algorithm>
#include <cstring>

namespace telmira::platform::can {

can_frame SocketFrameOf(const CanFrame& frame) {
    can_frame out{};
    // The identifier goes in unmasked, so it must fit in 29 bits: bits 29 to 31 hold the flags. A
    // remote standard frame 0x123 becomes 0x40000123.
    out.can_id = frame.id | (frame.extended ? CAN_EFF_FLAG : 0) | (frame.remote ? CAN_RTR_FLAG : 0);
    out.len = frame.dlc;
    std::memcpy(out.data, frame.data, sizeof out.data);
    return out;
}

std::optional<CanFrame> FrameOfSocketFrame(const can_frame& in) {
    if (in.can_id & CAN_ERR_FLAG) return std::nullopt;
    CanFrame frame;
    frame.extended = (in.can_id & CAN_EFF_FLAG) != 0;
    frame.remote = (in.can_id & CAN_RTR_FLAG) != 0;
    frame.id = in.can_id & (frame.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    // The cap bounds the copy below; a remote frame keeps its length but has no data to copy.
    frame.dlc = std::min<uint8_t>(in.len, kMaxDataLength);
    if (!frame.remote) std::memcpy(frame.data, in.data, frame.dlc);
    return frame;
}

}  // namespace telmira::platform::can
