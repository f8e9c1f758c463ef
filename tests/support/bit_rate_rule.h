/* SPDX-License-Identifier: MIT */
// The bit-rate rule of the buses without a wire (virtual and shared), checked
// through the library on two ports of one bus: who hears a frame, and the
// sender's bus state after frames nobody at its rate acknowledged. Each check
// leaves both ports open.
#pragma once

#include <cstdint>

#include "telmira_platform/can_devices.h"

namespace telmira::test {

// Not a rate code (the device refuses code 0): a port opened with CAN_Init
// alone, whose rate was never set.
constexpr uint8_t kRateNeverSet = 0;

// Closes `port` and opens it again, at `rate` with the filter given.
void ReopenAt(uint8_t port, uint8_t rate, uint32_t code = 0, uint32_t mask = 0xFFFFFFFF);

struct telmira_can_bus_status BusStatus(uint8_t port);

// A table of rate pairs: what reaches the receiver, and the sender's state.
void CheckRatePairs(uint8_t sender, uint8_t receiver);
// The transmit error counter's climb by 8 to 128 and its fall by 1.
void CheckTransmitErrorsClimbAndFall(uint8_t sender, uint8_t receiver);
// A rate set, then the device closed: its next open starts never set, with
// no errors.
void CheckReopenForgetsRateAndErrors(uint8_t sender, uint8_t receiver);

}  // namespace telmira::test
