// SPDX-License-Identifier: MIT
// What the kernel says about a CAN interface, asked by its index in one
// RTM_GETLINK request: whether it is a CAN controller with bit timing (not
// vcan), its bit rate, whether it is up, its bus state, and its counters.
// By index, so that an interface renamed under an open device is still the
// one asked about.
#pragma once

#include <linux/can/netlink.h>

#include <cstdint>
#include <optional>

#include "core/can_backend.h"

namespace telmira::platform::can {

// The kernel's counters of the interface (rtnl_link_stats64), since the
// interface was made.
struct LinkCounters {
    uint64_t transmitted = 0;      // frames the interface sent
    uint64_t transmitDropped = 0;  // frames it dropped before sending
    uint64_t transmitErrors = 0;   // frames whose sending failed
    uint64_t receiveOverruns = 0;  // rx_over_errors: the controller's receive overruns
    uint64_t receiveDropped = 0;   // rx_dropped: frames the kernel dropped on receipt

    // Frames that have left the transmit queue, sent or not.
    uint64_t LeftTheQueue() const { return transmitted + transmitDropped + transmitErrors; }
};

struct CanLink {
    bool hasBitTiming = false;
    uint32_t bitRate = 0;  // 0 while unset
    bool up = false;
    std::optional<CanBusStatus> status;  // a controller's; counters it does not keep read 0
    LinkCounters counters;
};

// Nothing, with errno set (ENODEV when the interface is gone), when the
// kernel cannot be asked.
std::optional<CanLink> QueryCanLink(unsigned interfaceIndex);

// Nothing for an interface without a bus state (vcan, or gone).
std::optional<CanBusStatus> QueryBusStatus(unsigned interfaceIndex);

// The bus status of a kernel state (CAN_STATE_*) and error counters;
// nothing for a state the header does not name.
std::optional<CanBusStatus> BusStatusOf(int kernelState, const can_berr_counter& counters);

}  // namespace telmira::platform::can
