// SPDX-License-Identifier: MIT
// Message transfer: the 15 bytes that reach the driver, and what a read
// passes back to the caller.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "can_api.h"
#include "recording_driver.h"

namespace telmira::test {
namespace {

// Drives the library's send and receive calls, in record and plain-argument form, against a
// recording driver and compares the bytes and the last error on both sides. The fixture opens port
// 1 of board 0 and clears the log, so what a test finds there comes from its own transfers. Reads
// are scripted with QueueRead or Fail before the call; writes are inspected afterwards, mainly
// through OnlyWrite. Frames are given as raw 15-byte arrays, so a change in the record's layout
// shows up as a byte mismatch.
class MessageTransferTest : public RecordingDriverTest {
protected:
    void SetUp() override {
        RecordingDriverTest::SetUp();
        ASSERT_EQ(CAN_Init(0, 1), CAN_OK);
        // Without this, OnlyWrite would also count the open and time-out calls that CAN_Init
        // makes.
        driver_->ClearCalls();
    }

    // Counts driver calls of every kind, so a stray open or control request fails the test as
    // well. The checks are EXPECTs because gtest's ASSERT macros need a void function; hence the
    // separate guard before calls[0] is touched.
    Bytes OnlyWrite() const {
        const std::vector<DriverCall> calls = driver_->Calls();
        EXPECT_EQ(calls.size(), 1u);
        if (calls.empty()) return {};
        EXPECT_EQ(calls[0].op, Op::Write);
        EXPECT_EQ(calls[0].device, 1u);
        EXPECT_EQ(calls[0].size, 15u);
        EXPECT_TRUE(calls[0].hasCount);
        return calls[0].bytes;
    }
};

// The caller must pass at least sizeof(CAN_Message) bytes, since that many are copied.
CAN_Message MessageOf(const Bytes& bytes) {
    CAN_Message message;
    std::memcpy(&message, bytes.data(), sizeof message);
    return message;
}

// Mode 1, RTR 0, ID 0x1ABCDEF0 low byte first, DLC 2, then eight data bytes. All eight are filled
// although DLC is 2, so a test can tell a copy of DLC bytes from a copy of the whole field.
const Bytes kExtendedFrame = {0x01, 0x00, 0xF0, 0xDE, 0xBC, 0x1A, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const uint8_t kData[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

TEST_F(MessageTransferTest, IdentifierIsStoredLowByteFirst) {
    CAN_Message message = {};
    message.ID = 0x12345678;
    const Bytes bytes = BytesOf(&message, sizeof message);
    EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.begin() + 6), (Bytes{0x78, 0x56, 0x34, 0x12}));
}

// Mode 7, RTR 9 and DLC 12 are out of range on purpose: a check or correction added to the
// library's send path would change or stop this record.
TEST_F(MessageTransferTest, SendWritesTheRecordAsItIs) {
    const Bytes record = {0x07, 0x09, 1, 2, 3, 4, 0x0C, 9, 8, 7, 6, 5, 4, 3, 2};
    const CAN_Message message = MessageOf(record);
    EXPECT_EQ(CAN_SendMsg(0, 1, &message), CAN_OK);
    EXPECT_EQ(OnlyWrite(), record);
}

// The expected frame holds all eight data bytes despite DLC 2, so the caller's buffer must be
// eight bytes long whatever the DLC.
TEST_F(MessageTransferTest, PlainArgumentSendBuildsTheRecord) {
    EXPECT_EQ(CAN_SendMsgWithOutStruct(0, 1, 1, 0x1ABCDEF0, 0, 2, kData), CAN_OK);
    EXPECT_EQ(OnlyWrite(), kExtendedFrame);
}

TEST_F(MessageTransferTest, PlainArgumentSendAppliesNoDlcLimit) {
    EXPECT_EQ(CAN_SendMsgWithOutStruct(0, 1, 0, 0x7FF, 1, 9, kData), CAN_OK);
    const Bytes bytes = OnlyWrite();
    ASSERT_EQ(bytes.size(), 15u);
    EXPECT_EQ(bytes[6], 9);
}

TEST_F(MessageTransferTest, FailedWriteKeepsTheDriversError) {
    // The failure has no count and stays in force for both sends below; two recorded writes
    // therefore mean one attempt each.
    driver_->Fail(Op::Write, ERROR_INVALID_PARAMETER);
    const CAN_Message message = MessageOf(kExtendedFrame);
    EXPECT_EQ(CAN_SendMsg(0, 1, &message), CAN_ERR_WRITE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CAN_SendMsgWithOutStruct(0, 1, 1, 0x1ABCDEF0, 0, 2, kData), CAN_ERR_WRITE);
    EXPECT_EQ(driver_->CallsOf(Op::Write).size(), 2u) << "nothing is retried";
}

TEST_F(MessageTransferTest, ReceiveFillsTheCallersRecord) {
    driver_->QueueRead(kExtendedFrame);
    CAN_Message message = {};
    EXPECT_EQ(CAN_ReceiveMsg(0, 1, &message), CAN_OK);
    EXPECT_EQ(BytesOf(&message, sizeof message), kExtendedFrame);
    const std::vector<DriverCall> reads = driver_->CallsOf(Op::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].size, 15u);
    EXPECT_TRUE(reads[0].hasCount);
}

// Nothing is queued, so the read fails with ERROR_NO_DATA. The record starts out filled to make
// any overwriting visible.
TEST_F(MessageTransferTest, FailedReadLeavesTheRecordAndTheError) {
    CAN_Message message = MessageOf(kExtendedFrame);
    EXPECT_EQ(CAN_ReceiveMsg(0, 1, &message), CAN_ERR_READ);
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_EQ(BytesOf(&message, sizeof message), kExtendedFrame);
}

// Every output starts as 0xAA, so a field that still holds it was not written by the call.
struct Outputs {
    uint8_t mode = 0xAA;
    uint32_t id = 0xAAAAAAAA;
    uint8_t rtr = 0xAA;
    uint8_t dlc = 0xAA;
    std::array<uint8_t, 16> data;  // eight bytes and a guard behind them
    Outputs() { data.fill(0xAA); }

    int32_t Receive() { return CAN_ReceiveMsgWithOutStruct(0, 1, &mode, &id, &rtr, &dlc, data.data()); }
};

TEST_F(MessageTransferTest, PlainArgumentReceivePassesOutTheFields) {
    driver_->QueueRead(kExtendedFrame);
    Outputs out;
    EXPECT_EQ(out.Receive(), CAN_OK);
    EXPECT_EQ(out.mode, 1);
    EXPECT_EQ(out.id, 0x1ABCDEF0u);
    EXPECT_EQ(out.rtr, 0);
    EXPECT_EQ(out.dlc, 2);
    EXPECT_EQ(out.data[0], 0x11);
    EXPECT_EQ(out.data[1], 0x22);
    EXPECT_EQ(out.data[2], 0xAA) << "only DLC bytes are written";
}

TEST_F(MessageTransferTest, PlainArgumentReceiveWithDlcZeroLeavesDataUntouched) {
    // The ID bytes 0x23, 0x01 give 0x123. The nines behind DLC 0 would replace the 0xAA fill if
    // they were copied.
    driver_->QueueRead({0, 1, 0x23, 0x01, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9});
    Outputs out;
    EXPECT_EQ(out.Receive(), CAN_OK);
    EXPECT_EQ(out.id, 0x123u);
    EXPECT_EQ(out.rtr, 1);
    EXPECT_EQ(out.dlc, 0);
    for (uint8_t byte : out.data) EXPECT_EQ(byte, 0xAA);
}

// The DLC is passed out as received, 200, while the copy stops at 8; a copy by DLC alone would run
// over the caller's buffer.
TEST_F(MessageTransferTest, PlainArgumentReceiveCopiesAtMostEightBytes) {
    driver_->QueueRead({0, 0, 1, 0, 0, 0, 200, 1, 2, 3, 4, 5, 6, 7, 8});
    Outputs out;
    EXPECT_EQ(out.Receive(), CAN_OK);
    EXPECT_EQ(out.dlc, 200);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out.data[i], i + 1);
    for (size_t i = 8; i < out.data.size(); ++i) EXPECT_EQ(out.data[i], 0xAA) << "guard byte " << i;
}

TEST_F(MessageTransferTest, PlainArgumentReceiveAfterAShortReadPassesOutZeros) {
    // These three bytes cover mode, RTR and the lowest ID byte. The rest of the ID and the DLC
    // must come out as 0, which stale bytes in the library's record would break.
    driver_->QueueRead({1, 1, 0x45});
    Outputs out;
    EXPECT_EQ(out.Receive(), CAN_OK);
    EXPECT_EQ(out.mode, 1);
    EXPECT_EQ(out.id, 0x45u);
    EXPECT_EQ(out.dlc, 0);
}

TEST_F(MessageTransferTest, FailedPlainArgumentReceiveWritesNothing) {
    driver_->Fail(Op::Read, ERROR_READ_FAULT);
    // A frame is waiting as well, so outputs filled in spite of the failure would show.
    driver_->QueueRead(kExtendedFrame);
    Outputs out;
    EXPECT_EQ(out.Receive(), CAN_ERR_READ);
    EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
    EXPECT_EQ(out.mode, 0xAA);
    EXPECT_EQ(out.id, 0xAAAAAAAAu);
    EXPECT_EQ(out.rtr, 0xAA);
    EXPECT_EQ(out.dlc, 0xAA);
    EXPECT_EQ(out.data[0], 0xAA);
}

// Port 2 is a valid pair that was never opened. The empty log shows that the error is set without
// any driver call, and its code differs from the one for a pair outside the table.
TEST_F(MessageTransferTest, PortNotOpenFailsOnTheEmptySlot) {
    const CAN_Message message = MessageOf(kExtendedFrame);
    CAN_Message received = {};
    EXPECT_EQ(CAN_SendMsg(0, 2, &message), CAN_ERR_WRITE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CAN_ReceiveMsg(0, 2, &received), CAN_ERR_READ);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(driver_->Calls().empty());
}

TEST_F(MessageTransferTest, PairOutsideTheTableTouchesNoDevice) {
    const CAN_Message message = MessageOf(kExtendedFrame);
    CAN_Message received = MessageOf(kExtendedFrame);
    Outputs out;
    // Presetting another error, here and before the receive, keeps a leftover
    // ERROR_INVALID_PARAMETER from satisfying the check.
    SetLastError(ERROR_NO_DATA);
    EXPECT_EQ(CAN_SendMsg(0, 0, &message), CAN_ERR_WRITE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(ERROR_NO_DATA);
    EXPECT_EQ(CAN_ReceiveMsg(0, 9, &received), CAN_ERR_READ);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CAN_SendMsgWithOutStruct(1, 0, 1, 0x1ABCDEF0, 0, 2, kData), CAN_ERR_WRITE);
    EXPECT_EQ(CAN_ReceiveMsgWithOutStruct(255, 255, &out.mode, &out.id, &out.rtr, &out.dlc, out.data.data()),
              CAN_ERR_READ);
    EXPECT_EQ(BytesOf(&received, sizeof received), kExtendedFrame);
    EXPECT_EQ(out.dlc, 0xAA);
    EXPECT_TRUE(driver_->Calls().empty());
}

}  // namespace
}  // namespace telmira::test
