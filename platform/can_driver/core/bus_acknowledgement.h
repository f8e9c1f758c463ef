// SPDX-License-Identifier: MIT
// How a bus without a wire keeps to bit rates as a wire does, for the
// backends that are such buses (virtual and shared).
//
// A frame reaches only the nodes at its sender's rate. A node whose rate was
// never set stands for a listener that follows whatever rate it meets: it
// hears, and is heard, at every rate. Every node that hears a frame
// acknowledges it, whatever its acceptance filter or the room in its queue,
// as a controller acknowledges at the bit level before it filters or stores.
//
// A sender that nobody acknowledges counts as a controller does: 8 transmit
// errors a frame up to 128, error-passive. A passive sender's acknowledgement
// errors raise the counter no further, so it never reaches bus-off. Each
// acknowledged frame takes one off.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "can_backend.h"

namespace telmira::platform::can {

inline constexpr uint32_t kBitRateNeverSet = 0;

inline constexpr bool RatesMeet(uint32_t sender, uint32_t receiver) {
    return sender == kBitRateNeverSet || receiver == kBitRateNeverSet || sender == receiver;
}

inline constexpr uint32_t kUnacknowledgedErrors = 8;
inline constexpr uint32_t kMaxTransmitErrors = 128;

// The counter after one more frame sent. A count above the ceiling (a shared
// bus's file may hold anything) is taken as the ceiling.
inline constexpr uint32_t TransmitErrorsAfterSend(uint32_t errors, bool acknowledged) {
    const uint32_t held = std::min(errors, kMaxTransmitErrors);
    if (acknowledged) return held == 0 ? 0 : held - 1;
    return std::min(held + kUnacknowledgedErrors, kMaxTransmitErrors);
}

struct StateFromErrors {
    uint32_t errors;  // the state holds from this count up
    enum telmira_can_state state;
};

// Highest count first.
inline constexpr StateFromErrors kStatesByTransmitErrors[] = {
    {128, TELMIRA_CAN_ERROR_PASSIVE},
    {96, TELMIRA_CAN_ERROR_WARNING},
    {0, TELMIRA_CAN_ERROR_ACTIVE},
};

// Such a bus has no receive errors: a frame a node hears is never damaged.
inline CanBusStatus BusStatusOf(uint32_t transmitErrors) {
    const uint32_t held = std::min(transmitErrors, kMaxTransmitErrors);
    const auto* from = std::find_if(std::begin(kStatesByTransmitErrors), std::end(kStatesByTransmitErrors),
                                    [&](const StateFromErrors& entry) { return held >= entry.errors; });
    return CanBusStatus{from->state, static_cast<uint16_t>(held), 0};
}

}  // namespace telmira::platform::can
