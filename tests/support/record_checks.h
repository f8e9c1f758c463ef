/* SPDX-License-Identifier: MIT */
// Records as the tests compare them: every byte, printed in hex, so that a
// mismatch shows which field differs; and a frame read with the
// plain-argument call gathered into a record, so that both forms of the read
// are checked alike.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "can_api.h"

namespace telmira::test {

inline std::string Hex(const CAN_Message& message) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < sizeof message; ++i) {
        std::snprintf(byte, sizeof byte, "%02X ", reinterpret_cast<const uint8_t*>(&message)[i]);
        text += byte;
    }
    return text;
}

struct PlainReceive {
    int32_t result;
    CAN_Message message;  // the call's fields, whatever the result
};

// CAN_ReceiveMsgWithOutStruct on one port. Each field starts at a value no
// read gives, so that one the call leaves unwritten shows.
inline PlainReceive ReceivePlain(uint8_t board, uint8_t port) {
    uint8_t mode = 9, rtr = 9, dlc = 9, data[8] = {};
    uint32_t id = 0xFFFFFFFF;
    PlainReceive received{CAN_ReceiveMsgWithOutStruct(board, port, &mode, &id, &rtr, &dlc, data), {}};
    received.message.Mode = mode;
    received.message.RTR = rtr;
    received.message.ID = id;
    received.message.DLC = dlc;
    std::memcpy(received.message.Data, data, sizeof data);
    return received;
}

}  // namespace telmira::test
