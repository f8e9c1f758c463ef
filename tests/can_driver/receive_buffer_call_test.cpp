// SPDX-License-Identifier: MIT
// The call that sizes a device's socket receive buffer, on the buses of the
// driver's own, which have none: its errors in the order the header gives
// them, and a device that goes on as before. The socket's own size is the
// VM's test.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "telmira_platform/can_devices.h"
#include "virtual_bus_fixture.h"

namespace telmira::test {
namespace {

constexpr unsigned kVirtual = 1, kPeer = 2, kShared = 3, kSharedPeer = 4, kClosed = 5;

// CAN3: and CAN4: on a shared bus in a runtime folder of the test's own;
// the rest on the virtual bus.
class ReceiveBufferCallTest : public VirtualBusTest {
protected:
    void SetUp() override {
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        char folder[] = "/tmp/telmira-rbuf-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        setenv("XDG_RUNTIME_DIR", folder, 1);
        for (unsigned device : {kShared, kSharedPeer}) ASSERT_EQ(telmira_can_map_device(device, "@rbuf"), 0);
        Open({kVirtual, kPeer, kShared, kSharedPeer});
    }

    void TearDown() override {
        VirtualBusTest::TearDown();
        for (unsigned device : {kShared, kSharedPeer}) EXPECT_EQ(telmira_can_map_device(device, nullptr), 0);
        EXPECT_EQ(rmdir(folder_.c_str()), 0) << "the bus file went with its last node";
        if (previous_) {
            setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

    static DWORD Refusal(unsigned device, uint32_t bytes) {
        SetLastError(ERROR_SUCCESS);
        const int result = telmira_can_set_receive_buffer(device, bytes);
        EXPECT_EQ(result, -1) << "CAN" << device << ": " << bytes << " bytes";
        return GetLastError();
    }

    // A frame from `from` reaches `to`, the call having changed nothing.
    static void StillCarries(uint8_t from, uint8_t to) {
        const CAN_Message sent = Message(0, 0x3B1, 0, {0xB1});
        Send(from, sent);
        const std::optional<CAN_Message> received = Receive(to);
        ASSERT_TRUE(received) << "CAN" << int{from} << ": to CAN" << int{to} << ":";
        EXPECT_TRUE(SameBytes(*received, sent));
    }

private:
    std::string folder_;
    std::optional<std::string> previous_;
};

TEST_F(ReceiveBufferCallTest, EachErrorInItsOrder) {
    const uint32_t beyondInt = static_cast<uint32_t>(INT_MAX) + 1;
    const struct {
        unsigned device;
        uint32_t bytes;
        DWORD error;
    } cases[] = {
        {0, 65536, ERROR_INVALID_PARAMETER},
        {9, 65536, ERROR_INVALID_PARAMETER},
        {0, 0, ERROR_INVALID_PARAMETER},
        {kClosed, 65536, ERROR_NOT_READY},
        {kClosed, 0, ERROR_NOT_READY},
        {kVirtual, 0, ERROR_INVALID_PARAMETER},
        {kVirtual, beyondInt, ERROR_INVALID_PARAMETER},
        {kShared, UINT32_MAX, ERROR_INVALID_PARAMETER},
        {kVirtual, 1, ERROR_NOT_SUPPORTED},
        {kVirtual, 16777216, ERROR_NOT_SUPPORTED},
        {kVirtual, INT_MAX, ERROR_NOT_SUPPORTED},
        {kShared, 1, ERROR_NOT_SUPPORTED},
        {kShared, INT_MAX, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.device, c.bytes), c.error) << c.device << ", " << c.bytes;
}

TEST_F(ReceiveBufferCallTest, ABusWithoutASocketGoesOnAsBefore) {
    ASSERT_EQ(Refusal(kVirtual, 16777216), ERROR_NOT_SUPPORTED);
    ASSERT_EQ(Refusal(kShared, 16777216), ERROR_NOT_SUPPORTED);
    StillCarries(kPeer, kVirtual);
    StillCarries(kSharedPeer, kShared);
}

TEST_F(ReceiveBufferCallTest, AClosedDeviceIsNotReadyAgain) {
    ASSERT_EQ(CAN_Reset(0, kVirtual), CAN_OK);
    ASSERT_EQ(CAN_Reset(0, kShared), CAN_OK);
    EXPECT_EQ(Refusal(kVirtual, 65536), ERROR_NOT_READY);
    EXPECT_EQ(Refusal(kShared, 65536), ERROR_NOT_READY);
}

}  // namespace
}  // namespace telmira::test
