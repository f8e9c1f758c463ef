// SPDX-License-Identifier: MIT
// A send waiting for room: it goes on while frames leave the queue, however
// long that takes, and gives up once none has left for the stall limit.
#include <gtest/gtest.h>

#include "socketcan/transmit_wait.h"

namespace telmira::test {
namespace {

using platform::can::TransmitWait;
using namespace std::chrono_literals;

const TransmitWait::Clock::time_point kStart{};

TEST(TransmitWait, GivesUpOnlyAfterTheLimitWithNothingLeaving) {
    TransmitWait wait(7, kStart);
    EXPECT_TRUE(wait.KeepWaiting(7, kStart + TransmitWait::kStallLimit - 1us));
    EXPECT_FALSE(wait.KeepWaiting(7, kStart + TransmitWait::kStallLimit));
}

TEST(TransmitWait, EachFrameLeavingStartsTheLimitAgain) {
    TransmitWait wait(7, kStart);
    auto now = kStart;
    for (uint64_t left = 8; left < 20; ++left) {
        now += TransmitWait::kStallLimit - 1ms;
        ASSERT_TRUE(wait.KeepWaiting(left, now)) << "a frame left: " << left;
    }
    EXPECT_TRUE(wait.KeepWaiting(19, now + TransmitWait::kStallLimit - 1us));
    EXPECT_FALSE(wait.KeepWaiting(19, now + TransmitWait::kStallLimit)) << "stalled since the last";
}

// A full default queue (11 frames of 160 bits) drains at 10 kbit/s well
// within the limit.
TEST(TransmitWait, LimitHoldsAFullQueueAtTheLowestRate) {
    constexpr auto drain = std::chrono::microseconds(11 * 160 * 1000000LL / 10000);
    EXPECT_GT(TransmitWait::kStallLimit, 2 * drain);
}

TEST(TransmitWait, PausesGrowToTheLongest) {
    TransmitWait wait(0, kStart);
    EXPECT_EQ(wait.NextPause(), TransmitWait::kFirstPause);
    EXPECT_EQ(wait.NextPause(), 2 * TransmitWait::kFirstPause);
    std::chrono::microseconds last{};
    for (int n = 0; n < 20; ++n) last = wait.NextPause();
    EXPECT_EQ(last, TransmitWait::kLongestPause);
}

}  // namespace
}  // namespace telmira::test
