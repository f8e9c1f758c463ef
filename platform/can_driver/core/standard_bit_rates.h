// SPDX-License-Identifier: MIT
// The rates a bus without a controller accepts: the standard CAN rates from
// 10 kbit/s to 1 Mbit/s, as the installed header lists them for programs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "telmira_platform/can_devices.h"

namespace telmira::platform::can {

inline constexpr uint32_t kStandardBitRates[] = {TELMIRA_CAN_STANDARD_BIT_RATES};

inline bool IsStandardBitRate(uint32_t bitsPerSecond) {
    return std::find(std::begin(kStandardBitRates), std::end(kStandardBitRates), bitsPerSecond) !=
           std::end(kStandardBitRates);
}

}  // namespace telmira::platform::can
