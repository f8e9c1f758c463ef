// SPDX-License-Identifier: MIT
// What the kernel says about a CAN interface: whether it is a CAN
// controller with bit timing (not vcan), its bit rate, whether it is up, and
// its bus state. An interface can be renamed while a device uses it, so each
// question starts from the interface's index: the kind and flags are asked
// by index, while libsocketcan (rate, state, counters) takes the name the
// index has at that moment, so a rename in between can still mislead it.
#pragma once

#include <libsocketcan.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/can_backend.h"

namespace telmira::platform::can {

struct CanLink {
    std::string name;  // the interface's name now
    bool hasBitTiming = false;
    uint32_t bitRate = 0;  // 0 while unset
    bool up = false;
};

// Nothing, with errno set (ENODEV when the interface is gone), when the
// kernel cannot be asked.
std::optional<CanLink> QueryCanLink(unsigned interfaceIndex);

// The interface's name now; nothing, with errno ENODEV, once it is gone.
std::optional<std::string> InterfaceName(unsigned interfaceIndex);

// Nothing for an interface without a bus state (vcan, or gone).
std::optional<CanBusStatus> QueryBusStatus(unsigned interfaceIndex);

// The bus status of a kernel state (CAN_STATE_*) and error counters;
// nothing for a state the header does not name.
std::optional<CanBusStatus> BusStatusOf(int kernelState, const can_berr_counter& counters);

}  // namespace telmira::platform::can
