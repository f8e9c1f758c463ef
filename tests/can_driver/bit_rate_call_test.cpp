// SPDX-License-Identifier: MIT
// The call that sets a port's bit rate in bit/s, for the rates the library's
// five codes leave out, on the virtual bus: a frame reaches only the ports
// at its sender's rate.
#include <cstdint>
#include <iterator>
#include <utility>

#include "telmira_platform/can_devices.h"
#include "virtual_bus_fixture.h"

namespace telmira::test {
namespace {

// Written out, not taken from the header, so that a rate dropped there fails.
constexpr uint32_t kStandardRates[] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};

class BitRateCallTest : public VirtualBusTest {
protected:
    // CAN1: sends; CAN2: and CAN3: listen; each opened with CAN_Init alone.
    void SetUp() override {
        for (uint8_t port : {1, 2, 3}) ASSERT_EQ(CAN_Init(0, port), CAN_OK);
    }

    // Whether each listener heard one frame of CAN1:'s.
    static std::pair<bool, bool> Heard() {
        Send(1, Message(0, 0x42, 0, {}));
        const bool second = Receive(2).has_value(), third = Receive(3).has_value();
        return {second, third};
    }
};

TEST_F(BitRateCallTest, EachStandardRateIsSetAndHeardOnlyAtItself) {
    for (size_t i = 0; i < std::size(kStandardRates); ++i) {
        const uint32_t rate = kStandardRates[i], other = kStandardRates[(i + 1) % std::size(kStandardRates)];
        ASSERT_EQ(telmira_can_set_bit_rate(1, rate), 0) << rate;
        ASSERT_EQ(telmira_can_set_bit_rate(2, rate), 0) << rate;
        ASSERT_EQ(telmira_can_set_bit_rate(3, other), 0) << other;
        EXPECT_EQ(Heard(), std::make_pair(true, false)) << rate << " against " << other;
    }
}

TEST_F(BitRateCallTest, ARefusedRateLeavesTheRateAsItWas) {
    ASSERT_EQ(telmira_can_set_bit_rate(1, 250000), 0);
    ASSERT_EQ(telmira_can_set_bit_rate(2, 250000), 0);
    ASSERT_EQ(telmira_can_set_bit_rate(3, 500000), 0);
    for (uint32_t rate : {0u, 9999u, 33333u, 83333u, 250001u, 1000001u, 0xFFFFFFFFu}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(telmira_can_set_bit_rate(1, rate), -1) << rate;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << rate;
        EXPECT_EQ(Heard(), std::make_pair(true, false)) << "still at 250000 after " << rate;
    }
}

TEST_F(BitRateCallTest, FailsWithItsReason) {
    const struct {
        unsigned device;
        DWORD error;
    } cases[] = {{4, ERROR_NOT_READY}, {0, ERROR_INVALID_PARAMETER}, {9, ERROR_INVALID_PARAMETER}};
    for (const auto& failure : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(telmira_can_set_bit_rate(failure.device, 500000), -1) << failure.device;
        EXPECT_EQ(GetLastError(), failure.error) << failure.device;
    }
    ASSERT_EQ(CAN_Reset(0, 2), CAN_OK);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(telmira_can_set_bit_rate(2, 500000), -1) << "closed again";
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

}  // namespace
}  // namespace telmira::test
