// What the kernel says about a CAN interface: whether it is a CAN
// controller with bit timing (not vcan), its bit rate and whether it is up.
#pragma once

#include <cstdint>
#include <optional>

namespace telmira::platform::can {

struct CanLink {
    bool hasBitTiming = false;
    uint32_t bitRate = 0;  // 0 while unset
    bool up = false;
};

// Nothing, with errno set, when the kernel cannot be asked.
std::optional<CanLink> QueryCanLink(unsigned interfaceIndex);

}  // namespace telmira::platform::can
