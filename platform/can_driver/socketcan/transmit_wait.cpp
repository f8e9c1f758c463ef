// SPDX-License-Identifier: MIT
#include "transmit_wait.h"

#include <algorithm>

namespace telmira::platform::can {

bool TransmitWait::KeepWaiting(uint64_t left, Clock::time_point now) {
    // Any change in the count, not only a rise, restarts the stall period at `now`.
    if (left != left_) {
        left_ = left;
        moved_ = now;
    }
    return now - moved_ < kStallLimit;
}

std::chrono::microseconds TransmitWait::NextPause() {
    const std::chrono::microseconds pause = pause_;
    // Pauses run 50, 100, 200, 400, 800, then 1000 µs for good; progress in the queue does not
    // reset them.
    pause_ = std::min(2 * pause_, kLongestPause);
    return pause;
}

}  // namespace telmira::platform::can
