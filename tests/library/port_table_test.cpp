// SPDX-License-Identifier: MIT
// Opening and closing ports: which device a board/port pair reaches, and the
// exact driver traffic of CAN_Init and CAN_Reset.
#include <gtest/gtest.h>

#include "can_api.h"
#include "recording_driver.h"

namespace telmira::test {
namespace {

using PortTableTest = RecordingDriverTest;

// Checks which device a board/port pair reaches and which driver calls opening and closing cause.
// A table of pairs is run through CAN_Init and CAN_Reset, and the other tests script failures with
// Fail and count the calls logged. The rule behind them is that a slot keeps one handle: while it
// is held, CAN_Init succeeds without opening again, and only a successful close empties the slot.
// The fixture opens nothing itself, so each test starts by opening what it needs.
struct SlotCase {
    uint8_t board;
    uint8_t port;
    unsigned device;  // 0: the pair reaches no device
};

// For boards 0 to 3, ports 1 and 2 reach device 2 * board + port, so board 3 port 2 is device 8.
// Ports 3 to 8, and ports 1 and 2 of higher boards, reach the device of the port's own number.
// Port 0 and ports above 8 reach none, even where the sum would fit, as for board 2 port 0.
const SlotCase kSlotCases[] = {
    {0, 1, 1}, {0, 2, 2}, {0, 5, 5}, {0, 8, 8}, {1, 1, 3}, {1, 2, 4},     {2, 1, 5},   {2, 2, 6},
    {3, 1, 7}, {3, 2, 8}, {1, 3, 3}, {3, 7, 7}, {4, 1, 1}, {4, 2, 2},     {5, 3, 3},   {255, 8, 8},
    {0, 0, 0}, {0, 9, 0}, {2, 0, 0}, {3, 9, 0}, {4, 0, 0}, {255, 255, 0}, {1, 200, 0},
};

TEST_F(PortTableTest, EachPairOpensTheDeviceOfItsSlot) {
    for (const SlotCase& c : kSlotCases) {
        SCOPED_TRACE(::testing::Message() << "board " << int{c.board} << " port " << int{c.port});
        driver_->ClearCalls();
        SetLastError(ERROR_NO_DATA);
        const int32_t result = CAN_Init(c.board, c.port);
        const std::vector<DriverCall> opens = driver_->CallsOf(Op::Open);
        if (c.device == 0) {
            EXPECT_EQ(result, CAN_ERR_OPEN);
            EXPECT_TRUE(driver_->Calls().empty());
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            // Closing a pair outside the table succeeds, although opening it fails.
            EXPECT_EQ(CAN_Reset(c.board, c.port), CAN_OK);
            continue;
        }
        EXPECT_EQ(result, CAN_OK);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].device, c.device);
        // The slot must be empty before the next case, because several pairs share a device and a
        // held handle would suppress the expected open.
        ASSERT_EQ(CAN_Reset(c.board, c.port), CAN_OK);
        EXPECT_EQ(driver_->CallsOf(Op::Close).size(), 1u);
    }
}

TEST_F(PortTableTest, OpenPassesTheDeviceParametersAndZeroTimeouts) {
    ASSERT_EQ(CAN_Init(0, 2), CAN_OK);
    const std::vector<DriverCall> calls = driver_->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, Op::Open);
    EXPECT_EQ(calls[0].open.index, 2u);
    // Read and write access, shared reading and writing, an existing device and normal attributes,
    // in Win32 terms.
    EXPECT_EQ(calls[0].open.access, 0xC0000000u);
    EXPECT_EQ(calls[0].open.shareMode, 3u);
    EXPECT_EQ(calls[0].open.disposition, 3u);
    EXPECT_EQ(calls[0].open.attributes, 0x80u);
    EXPECT_EQ(calls[1].op, Op::SetTimeouts);
    EXPECT_EQ(calls[1].device, 2u);
    const COMMTIMEOUTS& t = calls[1].timeouts;
    // The OR is 0 only if all five fields are 0.
    EXPECT_EQ(t.ReadIntervalTimeout | t.ReadTotalTimeoutMultiplier | t.ReadTotalTimeoutConstant |
                  t.WriteTotalTimeoutMultiplier | t.WriteTotalTimeoutConstant,
              0u);
}

// Board 2 port 1 is device 2 * 2 + 1 = 5, the same slot as board 0 port 5. Opens are not counted:
// the first reset closes the handle for both pairs, and the second finds nothing to close.
TEST_F(PortTableTest, PairsSharingASlotShareOneHandle) {
    ASSERT_EQ(CAN_Init(0, 5), CAN_OK);
    EXPECT_EQ(CAN_Init(2, 1), CAN_OK);
    EXPECT_EQ(CAN_Init(0, 5), CAN_OK);
    EXPECT_EQ(driver_->CallsOf(Op::Open).size(), 1u);
    ASSERT_EQ(CAN_Reset(2, 1), CAN_OK);
    EXPECT_EQ(CAN_Reset(0, 5), CAN_OK);
    EXPECT_EQ(driver_->CallsOf(Op::Close).size(), 1u);
}

TEST_F(PortTableTest, OpenRetriesOnceAtOnce) {
    // Only the first open fails, so the log reads open, open, time-outs.
    driver_->Fail(Op::Open, ERROR_DEV_NOT_EXIST, 1);
    EXPECT_EQ(CAN_Init(0, 1), CAN_OK);
    const std::vector<DriverCall> calls = driver_->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, Op::Open);
    EXPECT_EQ(calls[1].op, Op::Open);
    EXPECT_EQ(calls[1].device, 1u);
    EXPECT_EQ(calls[2].op, Op::SetTimeouts);
}

TEST_F(PortTableTest, TwoFailedOpensLeaveTheSlotEmpty) {
    // Two failures use up both attempts of the first CAN_Init. The later one then succeeds at its
    // first try, which makes three opens in all.
    driver_->Fail(Op::Open, ERROR_DEV_NOT_EXIST, 2);
    EXPECT_EQ(CAN_Init(1, 1), CAN_ERR_OPEN);
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_EQ(driver_->Calls().size(), 2u) << "no time-outs for a failed open";
    EXPECT_EQ(CAN_Reset(1, 1), CAN_OK);
    EXPECT_TRUE(driver_->CallsOf(Op::Close).empty());
    EXPECT_EQ(CAN_Init(1, 1), CAN_OK) << "the next open starts afresh";
    EXPECT_EQ(driver_->CallsOf(Op::Open).size(), 3u);
}

// The second CAN_Init causes no further open, which shows that the handle was kept although its
// time-outs were refused.
TEST_F(PortTableTest, FailedTimeoutsStillOpenThePort) {
    driver_->Fail(Op::SetTimeouts, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CAN_Init(0, 3), CAN_OK);
    EXPECT_EQ(CAN_Init(0, 3), CAN_OK);
    EXPECT_EQ(driver_->CallsOf(Op::Open).size(), 1u);
}

TEST_F(PortTableTest, FailedCloseKeepsTheHandleForALaterReset) {
    ASSERT_EQ(CAN_Init(0, 4), CAN_OK);
    // One close fails. Had the slot been cleared anyway, the handle would be lost and the next
    // CAN_Init would open the device a second time.
    driver_->Fail(Op::Close, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(CAN_Reset(0, 4), CAN_ERR_CLOSE);
    EXPECT_EQ(CAN_Init(0, 4), CAN_OK);
    EXPECT_EQ(driver_->CallsOf(Op::Open).size(), 1u) << "the port still counts as open";
    EXPECT_EQ(CAN_Reset(0, 4), CAN_OK);
    const std::vector<DriverCall> closes = driver_->CallsOf(Op::Close);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[1].device, 4u);
    EXPECT_EQ(CAN_Reset(0, 4), CAN_OK);
    EXPECT_EQ(driver_->CallsOf(Op::Close).size(), 2u);
}

TEST_F(PortTableTest, ResetOfANeverOpenedPortDoesNothing) {
    // On board 0 the port number equals the device number, so this covers all eight slots.
    for (uint8_t port = 1; port <= 8; ++port) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    EXPECT_TRUE(driver_->Calls().empty());
}

TEST_F(PortTableTest, OpenCloseOpenOpensTheDeviceAfresh) {
    ASSERT_EQ(CAN_Init(3, 2), CAN_OK);
    ASSERT_EQ(CAN_Reset(3, 2), CAN_OK);
    ASSERT_EQ(CAN_Init(3, 2), CAN_OK);
    const std::vector<DriverCall> opens = driver_->CallsOf(Op::Open);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].device, 8u);
    // Time-outs are set anew for each open, not once per slot.
    EXPECT_EQ(driver_->CallsOf(Op::SetTimeouts).size(), 2u);
}

}  // namespace
}  // namespace telmira::test
