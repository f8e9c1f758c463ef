// SPDX-License-Identifier: MIT
#include "receive_pause.h"

#include <algorithm>

namespace telmira::platform::can {

ReceivePause::Duration ReceivePause::First() {
    rest_ = kLight;
    return rest_;
}

ReceivePause::Duration ReceivePause::After(unsigned taken, double fill) {
    return Within(taken < kBusyFrames ? kLight : std::min(rest_ * 2, kLongest), fill);
}

ReceivePause::Duration ReceivePause::Guarding(unsigned taken, double fill) {
    return Within(taken != 0 ? kLongest : std::min(rest_ * 2, kGuardLongest), fill);
}

ReceivePause::Duration ReceivePause::Within(Duration wanted, double fill) {
    // The fill was reached in the last rest: a rest that long times
    // kMostFill / fill fills the buffer to kMostFill at the same rate.
    const Duration fillsAQuarter =
        fill > 0 ? Duration(static_cast<Duration::rep>(rest_.count() * kMostFill / fill)) : wanted;
    rest_ = std::max(kShortest, std::min(wanted, fillsAQuarter));
    return rest_;
}

}  // namespace telmira::platform::can
