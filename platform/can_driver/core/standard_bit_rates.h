// SPDX-License-Identifier: MIT
// The rates a bus without a controller accepts: the standard CAN rates from
// 10 kbit/s to 1 Mbit/s.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace telmira::platform::can {

inline constexpr uint32_t kStandardBitRates[] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};

inline bool IsStandardBitRate(uint32_t bitsPerSecond) {
    return std::find(std::begin(kStandardBitRates), std::end(kStandardBitRates), bitsPerSecond) !=
           std::end(kStandardBitRates);
}

}  // namespace telmira::platform::can
