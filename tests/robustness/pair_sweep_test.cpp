// SPDX-License-Identifier: MIT
// Every one of the 65,536 board/port pairs through every exported port
// function: which device it reaches (if any) and what each call returns.
// The sanitizer build turns any access outside the port table into a failure.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "can_api.h"
#include "recording_driver.h"

namespace telmira::test {
namespace {

using PairSweepTest = RecordingDriverTest;

struct RemappedPair {
    unsigned board;
    unsigned port;
    unsigned device;
};

// The pairs that reach another device than CANn: of their port number n.
constexpr RemappedPair kRemappedPairs[] = {
    {1, 1, 3}, {1, 2, 4}, {2, 1, 5}, {2, 2, 6}, {3, 1, 7}, {3, 2, 8},
};

// The device a pair reaches, 0 for none: a remapped pair's, else port n's
// CANn: for the ports 1 to 8.
unsigned ExpectedDevice(unsigned board, unsigned port) {
    for (const RemappedPair& pair : kRemappedPairs) {
        if (pair.board == board && pair.port == port) return pair.device;
    }
    return port >= 1 && port <= 8 ? port : 0;
}

// How many of the 65,536 pairs reach each device: ports 1 and 2 of every
// board but the three remapped ones reach CAN1: and CAN2:; CAN3: to CAN8:
// are port n of every board plus one remapped pair each.
constexpr std::array<unsigned, 9> kPairsPerDevice = {65536 - 8 * 256, 253, 253, 257, 257, 257, 257, 257, 257};

const Bytes kFrame = {0, 0, 0x23, 0x01, 0, 0, 2, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0};

struct PortCall {
    const char* name;
    int32_t successResult;
    int32_t noDeviceResult;
    Op op;
    int32_t (*call)(uint8_t board, uint8_t port);
};

const uint8_t kData[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const CAN_PortConfig kConfig = {1, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};

const PortCall kCalls[] = {
    {"CAN_Init", CAN_OK, CAN_ERR_OPEN, Op::Open, [](uint8_t b, uint8_t p) { return CAN_Init(b, p); }},
    {"CAN_Config", CAN_OK, CAN_ERR_BAUD, Op::IoControl,
     [](uint8_t b, uint8_t p) { return CAN_Config(b, p, &kConfig); }},
    {"CAN_ConfigWithoutStructure", CAN_OK, CAN_ERR_BAUD, Op::IoControl,
     [](uint8_t b, uint8_t p) { return CAN_ConfigWithoutStructure(b, p, 0, 0xFFFFFFFF, 3); }},
    {"CAN_SendMsg", CAN_OK, CAN_ERR_WRITE, Op::Write,
     [](uint8_t b, uint8_t p) {
         CAN_Message message;
         std::memcpy(&message, kFrame.data(), sizeof message);
         return CAN_SendMsg(b, p, &message);
     }},
    {"CAN_SendMsgWithOutStruct", CAN_OK, CAN_ERR_WRITE, Op::Write,
     [](uint8_t b, uint8_t p) { return CAN_SendMsgWithOutStruct(b, p, 0, 0x123, 0, 8, kData); }},
    {"CAN_ReceiveMsg", CAN_OK, CAN_ERR_READ, Op::Read,
     [](uint8_t b, uint8_t p) {
         CAN_Message message = {};
         return CAN_ReceiveMsg(b, p, &message);
     }},
    {"CAN_ReceiveMsgWithOutStruct", CAN_OK, CAN_ERR_READ, Op::Read,
     [](uint8_t b, uint8_t p) {
         uint8_t mode, rtr, dlc, data[8];
         uint32_t id;
         return CAN_ReceiveMsgWithOutStruct(b, p, &mode, &id, &rtr, &dlc, data);
     }},
    {"CAN_Reset", CAN_OK, CAN_OK, Op::Close, [](uint8_t b, uint8_t p) { return CAN_Reset(b, p); }},
};

TEST_F(PairSweepTest, EveryPairReachesItsDeviceOrNone) {
    std::array<unsigned, 9> pairsPerDevice{};  // by the device CAN_Init reached; 0: none
    for (unsigned board = 0; board <= 255; ++board) {
        for (unsigned port = 0; port <= 255; ++port) {
            const unsigned device = ExpectedDevice(board, port);
            for (const PortCall& c : kCalls) {
                driver_->ClearCalls();
                if (c.op == Op::Read && device != 0) driver_->QueueRead(kFrame);
                const int32_t result = c.call(static_cast<uint8_t>(board), static_cast<uint8_t>(port));
                const std::vector<DriverCall> calls = driver_->CallsOf(c.op);
                const bool asExpected =
                    device == 0 ? result == c.noDeviceResult && driver_->Calls().empty()
                                : result == c.successResult && !calls.empty() && calls.front().device == device;
                ASSERT_TRUE(asExpected) << c.name << " board " << board << " port " << port << ": result " << result
                                        << ", " << driver_->Calls().size() << " driver calls";
                if (c.op == Op::Open) ++pairsPerDevice[calls.empty() ? 0 : calls.front().device];
            }
        }
    }
    EXPECT_EQ(pairsPerDevice, kPairsPerDevice);
}

}  // namespace
}  // namespace telmira::test
