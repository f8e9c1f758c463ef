// SPDX-License-Identifier: MIT
// What the cross-process tests and their peer program say to each other.
#pragma once

#include <cstdint>
#include <cstring>

#include "can_api.h"

namespace telmira::test {

constexpr uint32_t kAckId = 0x7FF;
// Only a hang misses it.
constexpr int kHangDeadlineMs = 60000;

inline CAN_Message SequenceFrame(uint32_t id, uint64_t sequence) {
    CAN_Message message = {};
    message.ID = id;
    message.DLC = 8;
    std::memcpy(message.Data, &sequence, sizeof sequence);
    return message;
}

inline uint64_t SequenceOf(const CAN_Message& message) {
    uint64_t sequence;
    std::memcpy(&sequence, message.Data, sizeof sequence);
    return sequence;
}

}  // namespace telmira::test
