// SPDX-License-Identifier: MIT
// How long a send waits for room in a full transmit queue. A CAN netdev's
// queue holds ten frames by default, and a program that sends a burst in a
// loop fills it at any rate, so the kernel's "no room" (ENOBUFS) is not a
// failure while the controller is sending: the send tries again, pausing
// a little longer each time (a frame takes 0.1 ms on the wire at 1 Mbit/s,
// 16 ms at 10 kbit/s), for as long as frames keep leaving the queue.
//
// It fails only once no frame has left the queue for kStallLimit. A full
// default queue and the frame in the controller (11 of the longest frames,
// 160 bits each) take 0.18 s to drain at 10 kbit/s; one second leaves room
// for a queue six times as long at that rate, or for a bus that other nodes
// keep busy, and still ends a send on a stalled controller soon enough.
#pragma once

#include <chrono>
#include <cstdint>

namespace telmira::platform::can {

class TransmitWait {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kStallLimit{1000};
    static constexpr std::chrono::microseconds kFirstPause{50};
    static constexpr std::chrono::microseconds kLongestPause{1000};

    // From a send the queue refused, with `left` frames having left the
    // queue (LinkCounters::LeftTheQueue) by then.
    TransmitWait(uint64_t left, Clock::time_point now) : left_(left), moved_(now) {}

    // After another refusal: false once nothing has left the queue for
    // kStallLimit.
    bool KeepWaiting(uint64_t left, Clock::time_point now);
    // The pause before the next try.
    std::chrono::microseconds NextPause();

private:
    uint64_t left_;
    Clock::time_point moved_;  // when a frame last left the queue
    std::chrono::microseconds pause_ = kFirstPause;
};

}  // namespace telmira::platform::can
