// SPDX-License-Identifier: MIT
// The virtual bus keeps to bit rates as a wire does: ports 1 and 2 through
// the rule's table, then a sender with listeners at two rates.
#include "bit_rate_rule.h"
#include "virtual_bus_fixture.h"

namespace telmira::test {
namespace {

TEST_F(VirtualBusTest, AFrameReachesOnlyPortsAtItsSendersRateOrNeverSet) { CheckRatePairs(1, 2); }

TEST_F(VirtualBusTest, TransmitErrorsClimbBy8To128UnacknowledgedAndFallBy1Acknowledged) {
    CheckTransmitErrorsClimbAndFall(1, 2);
}

TEST_F(VirtualBusTest, AReopenedPortHasNoRateAndNoErrors) { CheckReopenForgetsRateAndErrors(1, 2); }

TEST_F(VirtualBusTest, OneListenerAtTheRateAcknowledgesAndOnlyItHears) {
    ASSERT_NO_FATAL_FAILURE(ReopenAt(1, CAN_BAUD_500K));
    ASSERT_NO_FATAL_FAILURE(ReopenAt(2, CAN_BAUD_125K));
    ASSERT_NO_FATAL_FAILURE(ReopenAt(3, CAN_BAUD_500K));
    ASSERT_NO_FATAL_FAILURE(ReopenAt(4, CAN_BAUD_1M));
    for (unsigned n = 0; n < 20; ++n) Send(1, Message(0, 0x321, 0, {static_cast<uint8_t>(n)}));
    for (unsigned n = 0; n < 20; ++n) {
        const std::optional<CAN_Message> received = Receive(3);
        ASSERT_TRUE(received) << n;
        EXPECT_EQ(received->Data[0], n);
    }
    EXPECT_FALSE(Receive(3));
    EXPECT_FALSE(Receive(2)) << "125000 bit/s";
    EXPECT_FALSE(Receive(4)) << "1000000 bit/s";
    const struct telmira_can_bus_status status = BusStatus(1);
    EXPECT_EQ(status.state, TELMIRA_CAN_ERROR_ACTIVE);
    EXPECT_EQ(status.transmit_errors, 0);
}

}  // namespace
}  // namespace telmira::test
