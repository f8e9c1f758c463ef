/* SPDX-License-Identifier: MIT */
// The single-filter acceptance rule written out bit by bit, independently of
// the driver's byte arithmetic: for each of the 32 filter bits, the frame bit
// it compares, or none when the bit is unused or the frame lacks that data
// byte.
#pragma once

#include <cstdint>
#include <optional>

#include "telmira_platform/can_driver.h"

namespace telmira::fuzz {

using platform::can::CanFrame;

inline bool IdBit(const CanFrame& frame, unsigned bit) { return (frame.id >> bit & 1) != 0; }

inline std::optional<bool> DataBit(const CanFrame& frame, unsigned byte, unsigned bit) {
    const unsigned carried = frame.remote ? 0 : frame.dlc;
    if (byte >= carried) return std::nullopt;
    return (frame.data[byte] >> bit & 1) != 0;
}

// Byte 0: ID 10..3; byte 1: ID 2..0 in bits 7..5, RTR in bit 4; bytes 2
// and 3: data bytes 0 and 1.
inline std::optional<bool> StandardFrameBit(const CanFrame& frame, unsigned byte, unsigned bit) {
    switch (byte) {
        case 0: return IdBit(frame, 3 + bit);
        case 1:
            if (bit >= 5) return IdBit(frame, bit - 5);
            if (bit == 4) return frame.remote;
            return std::nullopt;
        default: return DataBit(frame, byte - 2, bit);
    }
}

// Bytes 0 to 2: ID 28..21, 20..13, 12..5; byte 3: ID 4..0 in bits 7..3, RTR
// in bit 2.
inline std::optional<bool> ExtendedFrameBit(const CanFrame& frame, unsigned byte, unsigned bit) {
    if (byte < 3) return IdBit(frame, 21 - 8 * byte + bit);
    if (bit >= 3) return IdBit(frame, bit - 3);
    if (bit == 2) return frame.remote;
    return std::nullopt;
}

inline bool ModelAccepts(uint32_t code, uint32_t mask, const CanFrame& frame) {
    for (unsigned k = 0; k < 32; ++k) {
        if ((mask >> k & 1) != 0) continue;  // don't care
        const std::optional<bool> frameBit =
            frame.extended ? ExtendedFrameBit(frame, k / 8, k % 8) : StandardFrameBit(frame, k / 8, k % 8);
        if (frameBit && *frameBit != ((code >> k & 1) != 0)) return false;
    }
    return true;
}

}  // namespace telmira::fuzz
