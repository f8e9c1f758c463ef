/* SPDX-License-Identifier: MIT */
// Tests on the built-in driver's virtual bus through the library: ports of
// board 0 (port n is CANn:), closed again after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "can_api.h"
#include "telmira_platform/win32.h"

namespace telmira::test {

inline bool SameBytes(const CAN_Message& a, const CAN_Message& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline CAN_Message Message(uint8_t mode, uint32_t id, uint8_t rtr, std::vector<uint8_t> data) {
    CAN_Message message = {};
    message.Mode = mode;
    message.RTR = rtr;
    message.ID = id;
    message.DLC = static_cast<uint8_t>(data.size());
    if (!data.empty()) std::memcpy(message.Data, data.data(), data.size());
    return message;
}

class VirtualBusTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (uint8_t port = 1; port <= 8; ++port) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    }

    // Opens and configures each port: 500 kbit/s, accepting every frame.
    static void Open(std::initializer_list<uint8_t> ports) {
        for (uint8_t port : ports) {
            ASSERT_EQ(CAN_Init(0, port), CAN_OK) << "port " << int{port};
            ASSERT_EQ(CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK);
        }
    }

    static void Send(uint8_t port, const CAN_Message& message) { ASSERT_EQ(CAN_SendMsg(0, port, &message), CAN_OK); }

    // The next frame waiting on the port, or nothing when the read fails
    // with ERROR_NO_DATA; any other failure fails the test.
    static std::optional<CAN_Message> Receive(uint8_t port) {
        CAN_Message message = {};
        SetLastError(ERROR_SUCCESS);
        if (CAN_ReceiveMsg(0, port, &message) == CAN_OK) return message;
        EXPECT_EQ(GetLastError(), ERROR_NO_DATA) << "port " << int{port};
        return std::nullopt;
    }
};

}  // namespace telmira::test
