// SPDX-License-Identifier: MIT
// The shared bus keeps to bit rates as a wire does: CAN1: and CAN2:, two
// nodes of the bus "pair", each with its rate and counter in its slot of the
// bus's file, through the rule's table; then CAN3: and a peer process.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "bit_rate_rule.h"
#include "bus_protocol.h"
#include "can_api.h"
#include "peer_process.h"

namespace telmira::test {
namespace {

class SharedBusRateTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (uint8_t port : {1, 2, 3}) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    }

    // Waits on the port's descriptor for a frame; false on a hang.
    static bool ReceiveWaiting(uint8_t port) {
        CAN_Message message;
        while (CAN_ReceiveMsg(0, port, &message) != CAN_OK) {
            if (GetLastError() != ERROR_NO_DATA) return false;
            pollfd wait{telmira_can_wait_descriptor(port), POLLIN, 0};
            if (poll(&wait, 1, kHangDeadlineMs) != 1) return false;
        }
        return true;
    }
};

TEST_F(SharedBusRateTest, AFrameReachesOnlyNodesAtItsSendersRateOrNeverSet) { CheckRatePairs(1, 2); }

TEST_F(SharedBusRateTest, TransmitErrorsClimbBy8To128UnacknowledgedAndFallBy1Acknowledged) {
    CheckTransmitErrorsClimbAndFall(1, 2);
}

TEST_F(SharedBusRateTest, AReopenedNodeHasNoRateAndNoErrors) { CheckReopenForgetsRateAndErrors(1, 2); }

// A peer floods at 500000 bit/s. Each process reads the other's rate from
// its slot: the flood reaches CAN3: only while CAN3: runs at that rate, and
// only then does the peer acknowledge CAN3:'s frames.
TEST_F(SharedBusRateTest, APeerProcessHearsAndIsHeardOnlyAtItsRate) {
    ASSERT_NO_FATAL_FAILURE(ReopenAt(3, CAN_BAUD_500K));
    PeerProcess flooder("flood", {"flood", "0x100", "0"});
    ASSERT_TRUE(ReceiveWaiting(3)) << flooder.Output();

    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 3, 0, 0xFFFFFFFF, CAN_BAUD_125K), CAN_OK);
    // A send takes the bus lock, so every send of the peer after it sees the
    // new rate.
    ASSERT_NO_FATAL_FAILURE(SendFrames(3, 1));
    Drain(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Drain(3), 0u) << "the flood at 500000 bit/s reached a node at 125000";
    ASSERT_NO_FATAL_FAILURE(SendFrames(3, 19));
    struct telmira_can_bus_status status = BusStatus(3);
    EXPECT_EQ(status.state, TELMIRA_CAN_ERROR_PASSIVE);
    EXPECT_EQ(status.transmit_errors, 128);

    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 3, 0, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK);
    ASSERT_NO_FATAL_FAILURE(SendFrames(3, 1));
    status = BusStatus(3);
    EXPECT_EQ(status.state, TELMIRA_CAN_ERROR_WARNING);
    EXPECT_EQ(status.transmit_errors, 127) << "the peer at 500000 bit/s acknowledged";
    EXPECT_TRUE(ReceiveWaiting(3)) << "the flood reaches CAN3: again";
    flooder.Kill();
    EXPECT_EQ(flooder.Wait(), 128 + SIGKILL);
}

}  // namespace
}  // namespace telmira::test
