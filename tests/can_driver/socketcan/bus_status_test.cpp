// SPDX-License-Identifier: MIT
// The kernel's bus state and error counters as the driver reports them:
// every state the kernel names, and counters that differ, so that a swap of
// the two counters or of two states shows.
#include <gtest/gtest.h>

#include <optional>

#include "socketcan/can_link.h"

namespace telmira::test {
namespace {

using platform::can::BusStatusOf;

struct StateCase {
    int kernel;
    std::optional<telmira_can_state> reported;
};

const StateCase kStates[] = {
    {CAN_STATE_ERROR_ACTIVE, TELMIRA_CAN_ERROR_ACTIVE},
    {CAN_STATE_ERROR_WARNING, TELMIRA_CAN_ERROR_WARNING},
    {CAN_STATE_ERROR_PASSIVE, TELMIRA_CAN_ERROR_PASSIVE},
    {CAN_STATE_BUS_OFF, TELMIRA_CAN_BUS_OFF},
    {CAN_STATE_STOPPED, TELMIRA_CAN_STOPPED},
    {CAN_STATE_SLEEPING, TELMIRA_CAN_STOPPED},
    {CAN_STATE_MAX, std::nullopt},
    {-1, std::nullopt},
};

TEST(BusStatus, EveryKernelStateWithItsOwnCounters) {
    const can_berr_counter counters{.txerr = 131, .rxerr = 7};
    for (const StateCase& c : kStates) {
        const auto status = BusStatusOf(c.kernel, counters);
        ASSERT_EQ(status.has_value(), c.reported.has_value()) << "kernel state " << c.kernel;
        if (!status) continue;
        EXPECT_EQ(status->state, *c.reported) << "kernel state " << c.kernel;
        EXPECT_EQ(status->transmit_errors, 131) << "kernel state " << c.kernel;
        EXPECT_EQ(status->receive_errors, 7) << "kernel state " << c.kernel;
    }
}

TEST(BusStatus, CountersUpToTheirLargestValues) {
    for (const can_berr_counter& counters :
         {can_berr_counter{0, 0}, can_berr_counter{255, 128}, can_berr_counter{96, 255}, can_berr_counter{0xFFFF, 1}}) {
        const auto status = BusStatusOf(CAN_STATE_ERROR_PASSIVE, counters);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->transmit_errors, counters.txerr);
        EXPECT_EQ(status->receive_errors, counters.rxerr);
    }
}

}  // namespace
}  // namespace telmira::test
