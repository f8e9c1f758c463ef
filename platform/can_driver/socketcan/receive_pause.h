// SPDX-License-Identifier: MIT
// How long a device's receive thread rests after draining its socket before
// it drains again. Each wake of the thread costs task switches, so under
// load it should take many frames per wake; but what arrives during the rest
// waits in the socket's buffer, which holds only a few hundred frames.
//
// - Light traffic, a drain of fewer than kBusyFrames: 0.5 ms, in which a
//   1 Mbit/s bus carries about 10 frames.
// - Busy: each rest twice the last, up to 2 ms.
// - Always: no longer than the rest in which, at the rate just seen (from
//   how full the buffer was found), the buffer fills to a quarter; a flood
//   of any steady rate is drained in time. Only a stream that speeds up more
//   than fourfold within one rest can overflow it, and the kernel counts
//   what it drops.
// - The first rest after a quiet spell is the light one: the frames that
//   ended it tell nothing of the rate.
// - Guarding, while the reader takes from the socket itself (it sleeps on
//   the socket too), no frame waits for the thread's wake: each drain that
//   finds nothing, the reader keeping up, doubles the rest up to
//   kGuardLongest, which bounds what an idle guard costs; one that finds
//   frames behind a stalled reader sets it to kLongest. The fill still
//   cuts it.
#pragma once

#include <chrono>

namespace telmira::platform::can {

class ReceivePause {
public:
    using Duration = std::chrono::microseconds;
    static constexpr Duration kLight{500};
    static constexpr Duration kLongest{2000};
    static constexpr Duration kGuardLongest{20000};
    static constexpr Duration kShortest{20};
    static constexpr unsigned kBusyFrames = 16;
    static constexpr double kMostFill = 0.25;

    // The rest after the first drain since the socket was found empty.
    Duration First();
    // The rest after a drain that took `taken` frames from a socket whose
    // buffer was `fill` full (0 to 1) as the drain began.
    Duration After(unsigned taken, double fill);
    // The same for a guarding thread.
    Duration Guarding(unsigned taken, double fill);

private:
    // `wanted`, or shorter when the buffer would pass kMostFill at the rate
    // of the last rest.
    Duration Within(Duration wanted, double fill);

    Duration rest_ = kLight;
};

}  // namespace telmira::platform::can
