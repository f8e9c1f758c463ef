// SPDX-License-Identifier: MIT
// The shared bus keeps to bit rates as a wire does: CAN1: and CAN2:, two
// nodes of the bus "pair", each with its rate and counter in its slot of the
// bus's file, through the rule's table.
#include <gtest/gtest.h>

#include "bit_rate_rule.h"
#include "can_api.h"

namespace telmira::test {
namespace {

class SharedBusRateTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (uint8_t port : {1, 2}) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    }
};

TEST_F(SharedBusRateTest, AFrameReachesOnlyNodesAtItsSendersRateOrNeverSet) { CheckRatePairs(1, 2); }

TEST_F(SharedBusRateTest, TransmitErrorsClimbBy8To128UnacknowledgedAndFallBy1Acknowledged) {
    CheckTransmitErrorsClimbAndFall(1, 2);
}

TEST_F(SharedBusRateTest, AReopenedNodeHasNoRateAndNoErrors) { CheckReopenForgetsRateAndErrors(1, 2); }

}  // namespace
}  // namespace telmira::test
