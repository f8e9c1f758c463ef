// SPDX-License-Identifier: MIT
// The receive thread's rest after each drain, step by step: long only while
// traffic is busy, never long enough for the socket's buffer to pass a
// quarter at the rate just seen, and light again after a quiet spell.
#include <gtest/gtest.h>

#include <vector>

#include "socketcan/receive_pause.h"

namespace telmira::test {
namespace {

using platform::can::ReceivePause;
using std::chrono::microseconds;

struct Drain {
    unsigned taken;
    double fill;
    microseconds rest;      // expected after it
    bool guarding = false;  // the reader takes from the socket itself
};

struct Case {
    const char* name;
    std::vector<Drain> drains;  // after the first drain since a quiet spell
};

class ReceivePauseTest : public testing::TestWithParam<Case> {};

TEST_P(ReceivePauseTest, RestsFollowTheDrains) {
    ReceivePause pause;
    ASSERT_EQ(pause.First(), microseconds(500));
    for (size_t i = 0; i < GetParam().drains.size(); ++i) {
        const Drain& drain = GetParam().drains[i];
        EXPECT_EQ(drain.guarding ? pause.Guarding(drain.taken, drain.fill) : pause.After(drain.taken, drain.fill),
                  drain.rest)
            << "drain " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drains, ReceivePauseTest,
    testing::Values(
        Case{"LightTrafficKeepsTheShortRest", {{1, 0.01, microseconds(500)}, {15, 0.02, microseconds(500)}}},
        Case{"BusyTrafficDoublesUpToTheLongest",
             {{16, 0.03, microseconds(1000)}, {40, 0.06, microseconds(2000)}, {80, 0.12, microseconds(2000)}}},
        Case{"LightAgainAfterBusy", {{64, 0.1, microseconds(1000)}, {3, 0.01, microseconds(500)}}},
        // At 0.5 ms the buffer was half full: a quarter takes 0.25 ms, and
        // a rest that filled exactly a quarter does not grow.
        Case{"AFullerBufferCutsTheRestInProportion",
             {{300, 0.5, microseconds(250)}, {150, 0.25, microseconds(250)}, {150, 0.2, microseconds(312)}}},
        Case{"AnOverflowingBufferShrinksTheRestToTheShortest",
             {{400, 1.0, microseconds(125)},
              {400, 1.0, microseconds(31)},
              {400, 1.0, microseconds(20)},
              {400, 1.0, microseconds(20)}}},
        Case{"EvenALightRestIsCut", {{10, 0.3, microseconds(416)}, {10, 0.3, microseconds(346)}}},
        Case{"AGuardDoublesUpToItsLongestWhileTheReaderKeepsUp",
             {{0, 0, microseconds(1000), true},
              {0, 0.001, microseconds(2000), true},
              {0, 0, microseconds(4000), true},
              {0, 0, microseconds(8000), true},
              {0, 0, microseconds(16000), true},
              {0, 0, microseconds(20000), true},
              {0, 0, microseconds(20000), true}}},
        Case{"AGuardThatFindsFramesRestsTheLongestOfALoadedThread",
             {{0, 0, microseconds(1000), true},
              {0, 0, microseconds(2000), true},
              {0, 0, microseconds(4000), true},
              {5, 0.01, microseconds(2000), true},
              {0, 0, microseconds(4000), true}}},
        Case{"AGuardsRestIsCutByTheFill", {{0, 0, microseconds(1000), true}, {200, 0.5, microseconds(500), true}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReceivePause, TheFirstRestAfterAQuietSpellIsLightWhateverCameBefore) {
    ReceivePause pause;
    pause.First();
    pause.After(64, 0.1);
    pause.After(64, 0.1);
    EXPECT_EQ(pause.After(64, 0.1), microseconds(2000));
    EXPECT_EQ(pause.First(), microseconds(500));
    EXPECT_EQ(pause.After(64, 0.1), microseconds(1000));
}

}  // namespace
}  // namespace telmira::test
