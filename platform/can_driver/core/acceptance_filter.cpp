// SPDX-License-Identifier: MIT
// The single-filter acceptance rule of the CAN controller the driver stands
// in for: the frame's identifier, RTR bit and first data bytes laid out as
// four filter bytes and compared with the code wherever the mask cares.
#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {
namespace {

constexpr uint32_t kStandardUnusedBits = 0x00000F00;  // byte 1, bits 3..0
constexpr uint32_t kExtendedUnusedBits = 0x03000000;  // byte 3, bits 1..0
constexpr uint32_t kDataByte0 = 0x00FF0000;
constexpr uint32_t kDataByte1 = 0xFF000000;

uint32_t FilterBytes(uint32_t byte0, uint32_t byte1, uint32_t byte2, uint32_t byte3) {
    return byte0 | byte1 << 8 | byte2 << 16 | byte3 << 24;
}

uint32_t StandardFilterBytes(const CanFrame& frame) {
    return FilterBytes(frame.id >> 3 & 0xFF, (frame.id & 0x7) << 5 | uint32_t{frame.remote} << 4, frame.data[0],
                       frame.data[1]);
}

uint32_t ExtendedFilterBytes(const CanFrame& frame) {
    return FilterBytes(frame.id >> 21 & 0xFF, frame.id >> 13 & 0xFF, frame.id >> 5 & 0xFF,
                       (frame.id & 0x1F) << 3 | uint32_t{frame.remote} << 2);
}

uint32_t StandardUnusedBits(const CanFrame& frame) {
    const unsigned dataBytes = frame.remote ? 0 : frame.dlc;
    return kStandardUnusedBits | (dataBytes < 1 ? kDataByte0 : 0) | (dataBytes < 2 ? kDataByte1 : 0);
}

}  // namespace

bool AcceptanceFilterAccepts(uint32_t code, uint32_t mask, const CanFrame& frame) {
    const uint32_t bits = frame.extended ? ExtendedFilterBytes(frame) : StandardFilterBytes(frame);
    const uint32_t dontCare = mask | (frame.extended ? kExtendedUnusedBits : StandardUnusedBits(frame));
    return ((bits ^ code) & ~dontCare) == 0;
}

}  // namespace telmira::platform::can
