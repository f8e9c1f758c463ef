// SPDX-License-Identifier: MIT
// Configuration: the three control requests, their values, order and
// lengths, and where a rejection stops them.
#include <gtest/gtest.h>

#include <cstring>

#include "can_api.h"
#include "recording_driver.h"

namespace telmira::test {
namespace {

// Checks that configuring a port becomes three control requests in a fixed order, rate, acceptance
// code, acceptance mask, and that a rejected rate or code ends the sequence. The settings go in
// either as a packed record through CAN_Config or as separate arguments through
// CAN_ConfigWithoutStructure. The fixture opens port 1 of board 0 and clears the log; Requests()
// then checks the form of each logged call and reduces it to a pair for comparison. The control
// codes are literals, so the expected values do not follow a change made in the library.
constexpr DWORD kSetBaud = 0x001B0068;
constexpr DWORD kSetAccCode = 0x001B006C;
constexpr DWORD kSetAccMask = 0x001B0070;

class PortConfigTest : public RecordingDriverTest {
protected:
    void SetUp() override {
        RecordingDriverTest::SetUp();
        ASSERT_EQ(CAN_Init(0, 1), CAN_OK);
        // Requests() expects control calls alone; the open and time-out calls of CAN_Init would
        // fail its checks.
        driver_->ClearCalls();
    }

    // (code, value) of each control request, after checking its form.
    std::vector<std::pair<DWORD, DWORD>> Requests() const {
        std::vector<std::pair<DWORD, DWORD>> requests;
        for (const DriverCall& call : driver_->Calls()) {
            EXPECT_EQ(call.op, Op::IoControl);
            EXPECT_EQ(call.device, 1u);
            EXPECT_TRUE(call.hasInput);
            // The expected input length is 1 even though the value compared is a full DWORD, such
            // as 1000000; the length is pinned as part of the request.
            EXPECT_EQ(call.inSize, 1u);
            EXPECT_FALSE(call.hasOutput);
            EXPECT_EQ(call.outSize, 0u);
            EXPECT_FALSE(call.hasCount);
            requests.emplace_back(call.code, call.value);
        }
        return requests;
    }
};

// The record is packed into 9 bytes: the baud code, then the acceptance code and mask, four bytes
// each, low byte first.
CAN_PortConfig ConfigOf(const Bytes& bytes) {
    CAN_PortConfig config;
    EXPECT_EQ(bytes.size(), sizeof config);
    std::memcpy(&config, bytes.data(), sizeof config);
    return config;
}

// A raw record and the three values that the driver should see for it, the rate already translated
// from the baud code.
struct RecordCase {
    Bytes record;
    DWORD rate;
    DWORD accCode;
    DWORD accMask;
};

TEST_F(PortConfigTest, RecordBecomesRateThenCodeThenMask) {
    // In the second case, 0x04 becomes 800000, 11 22 33 44 becomes 0x44332211 and 55 66 77 88
    // becomes 0x88776655. Its bytes all differ, so swapped bytes or fields cannot go unnoticed.
    const RecordCase cases[] = {
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 125000, 0x00000000, 0xFFFFFFFF},
        {{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 800000, 0x44332211, 0x88776655},
        {{0x02, 0xE0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80}, 250000, 0x010000E0, 0x80000000},
    };
    for (const RecordCase& c : cases) {
        driver_->ClearCalls();
        const CAN_PortConfig config = ConfigOf(c.record);
        EXPECT_EQ(CAN_Config(0, 1, &config), CAN_OK);
        const std::vector<std::pair<DWORD, DWORD>> expected = {
            {kSetBaud, c.rate}, {kSetAccCode, c.accCode}, {kSetAccMask, c.accMask}};
        EXPECT_EQ(Requests(), expected);
    }
}

TEST_F(PortConfigTest, EveryBaudCodeMapsToItsRate) {
    // Code 0 gives rate 0, which is still sent; codes 5 to 255 all give 1000000.
    auto rateFor = [](unsigned code) -> DWORD {
        const DWORD rates[] = {0, 125000, 250000, 500000, 800000};
        return code < 5 ? rates[code] : 1000000;
    };
    // The counter is wider than the parameter because a uint8_t would wrap at 255 and the loop
    // would never end.
    for (unsigned code = 0; code <= 255; ++code) {
        driver_->ClearCalls();
        CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, static_cast<uint8_t>(code));
        const std::vector<DriverCall> calls = driver_->Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].code, kSetBaud);
        EXPECT_EQ(calls[0].value, rateFor(code)) << "code " << code;
    }
}

TEST_F(PortConfigTest, BothFormsSendTheSameRequests) {
    const CAN_PortConfig config = ConfigOf({0x03, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    ASSERT_EQ(CAN_Config(0, 1, &config), CAN_OK);
    const auto fromRecord = Requests();
    driver_->ClearCalls();
    // The plain form takes code, mask, baud code, while the record begins with the baud code.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 1, 0x44332211, 0x88776655, 3), CAN_OK);
    EXPECT_EQ(Requests(), fromRecord);
}

TEST_F(PortConfigTest, RejectedRateSendsNothingMore) {
    // The failure is tied to one control code, so the other requests would still succeed if they
    // were sent.
    driver_->Fail(Op::IoControl, ERROR_INVALID_PARAMETER, RecordingDriver::kAlways, kSetBaud);
    EXPECT_EQ(CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, 1), CAN_ERR_BAUD);
    EXPECT_EQ(Requests().size(), 1u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PortConfigTest, RejectedCodeStopsBeforeTheMask) {
    driver_->Fail(Op::IoControl, ERROR_INVALID_PARAMETER, RecordingDriver::kAlways, kSetAccCode);
    EXPECT_EQ(CAN_ConfigWithoutStructure(0, 1, 7, 0, 5), CAN_ERR_ACC_CODE);
    // The log includes the rejected request, hence two entries.
    const std::vector<std::pair<DWORD, DWORD>> expected = {{kSetBaud, 1000000}, {kSetAccCode, 7}};
    EXPECT_EQ(Requests(), expected);
}

// All three requests go out and the result is still CAN_OK, so callers cannot tell from it that
// the mask was refused.
TEST_F(PortConfigTest, RejectedMaskIsNotReported) {
    driver_->Fail(Op::IoControl, ERROR_INVALID_PARAMETER, RecordingDriver::kAlways, kSetAccMask);
    EXPECT_EQ(CAN_ConfigWithoutStructure(0, 1, 0, 0, 2), CAN_OK);
    EXPECT_EQ(Requests().size(), 3u);
}

// An unopened port fails at the first step, the rate, so both forms return CAN_ERR_BAUD without
// reaching the driver.
TEST_F(PortConfigTest, PortNotOpenGivesBaudError) {
    const CAN_PortConfig config = ConfigOf({0x01, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(CAN_Config(0, 2, &config), CAN_ERR_BAUD);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CAN_ConfigWithoutStructure(1, 2, 0, 0, 1), CAN_ERR_BAUD);
    EXPECT_TRUE(driver_->Calls().empty());
}

TEST_F(PortConfigTest, PairOutsideTheTableTouchesNoDevice) {
    const CAN_PortConfig config = ConfigOf({0x01, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    // A different error beforehand proves that the call itself sets ERROR_INVALID_PARAMETER.
    SetLastError(ERROR_NO_DATA);
    EXPECT_EQ(CAN_Config(0, 0, &config), CAN_ERR_BAUD);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CAN_ConfigWithoutStructure(2, 9, 0, 0, 1), CAN_ERR_BAUD);
    EXPECT_TRUE(driver_->Calls().empty());
}

}  // namespace
}  // namespace telmira::test
