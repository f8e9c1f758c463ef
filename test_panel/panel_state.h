/* SPDX-License-Identifier: MIT */
// The state that every command handler shares, one set per process. The
// number of list rows, the other shared counter, lives in the list's model.
#pragma once

#include <cstdint>

#include "can_api.h"

namespace vantrel {

struct PanelState {
    uint8_t CurrentBoard = 0;  // board number most recently read by any command
    uint8_t CurrentPort = 0;   // port number most recently read by any command
    int32_t LastResult = 0;    // result of the most recent library call
    CAN_Message MsgBuffer{};   // filled by "Send", read into by each poll
};

PanelState& Panel();

}  // namespace vantrel
