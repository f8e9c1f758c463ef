// SPDX-License-Identifier: MIT
// Numbers held least significant byte first, as the configuration record and
// the PCI configuration space hold them: read byte by byte, so that the
// result is the same on any host.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace telmira {

// The number that `count` bytes (at most four) from `bytes` hold.
constexpr uint32_t LittleEndian(const uint8_t* bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

}  // namespace telmira
