// SPDX-License-Identifier: MIT
// The calls that map a device before it is opened and read its mapping
// back, and the acceptance call that opens a filter without a rate request.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "telmira_platform/can_devices.h"
#include "virtual_bus_fixture.h"

namespace telmira::test {
namespace {

constexpr size_t kMappingSize = 32;

std::string MappingOf(unsigned device) {
    char buffer[kMappingSize] = "untouched";
    const int length = telmira_can_device_mapping(device, buffer, sizeof buffer);
    EXPECT_EQ(length, length < 0 ? -1 : static_cast<int>(std::string(buffer).size())) << "CAN" << device << ":";
    return length < 0 ? "(failed)" : buffer;
}

class DeviceMappingCallsTest : public VirtualBusTest {
protected:
    // Every device back on the virtual bus, as the process started.
    void TearDown() override {
        VirtualBusTest::TearDown();
        for (unsigned device = 1; device <= 8; ++device) EXPECT_EQ(telmira_can_map_device(device, nullptr), 0);
    }
};

struct MappingCase {
    unsigned device;
    const char* target;
    DWORD error;           // ERROR_SUCCESS when the call maps the device
    const char* readBack;  // the device's mapping after the call
};

// Each case starts from CAN1: to CAN8: on "can9", so that a refused call is
// seen to leave the mapping as it was and the virtual bus is seen to be set.
const MappingCase kMappingCases[] = {
    {1, "vcan0", ERROR_SUCCESS, "vcan0"},
    {8, "can-1_a.b", ERROR_SUCCESS, "can-1_a.b"},
    {2, "@bench", ERROR_SUCCESS, "@bench"},
    {3, nullptr, ERROR_SUCCESS, ""},
    {4, "", ERROR_SUCCESS, ""},
    {5, "0123456789abcde", ERROR_SUCCESS, "0123456789abcde"},
    {5, "0123456789abcdef", ERROR_INVALID_PARAMETER, "can9"},
    {5, "@0123456789abcde", ERROR_SUCCESS, "@0123456789abcde"},
    {5, "@0123456789abcdef", ERROR_INVALID_PARAMETER, "can9"},
    {6, "vcan 0", ERROR_INVALID_PARAMETER, "can9"},
    {6, "vcan0,CAN2:=can1", ERROR_INVALID_PARAMETER, "can9"},
    {6, "..", ERROR_INVALID_PARAMETER, "can9"},
    {6, "@", ERROR_INVALID_PARAMETER, "can9"},
    {6, "@a.b", ERROR_INVALID_PARAMETER, "can9"},
    {7, "CAN1:", ERROR_INVALID_PARAMETER, "can9"},
};

TEST_F(DeviceMappingCallsTest, MapsEachFormAndRefusesWhatTheSettingRefuses) {
    for (const MappingCase& c : kMappingCases) {
        for (unsigned device = 1; device <= 8; ++device) ASSERT_EQ(telmira_can_map_device(device, "can9"), 0);
        const std::string what = "CAN" + std::to_string(c.device) + ": " + (c.target ? c.target : "(null)");
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(telmira_can_map_device(c.device, c.target), c.error == ERROR_SUCCESS ? 0 : -1) << what;
        EXPECT_EQ(GetLastError(), c.error) << what;
        EXPECT_EQ(MappingOf(c.device), c.readBack) << what;
        const unsigned other = c.device % 8 + 1;
        EXPECT_EQ(MappingOf(other), "can9") << what << ": another device stays";
    }
}

// A target's bytes at the end of a page that no page follows: a call
// reading past the longest target a device can have meets the gap.
class TargetBeforeAGap {
public:
    explicit TargetBeforeAGap(const std::string& bytes) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        memory_ = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory_ == MAP_FAILED || mprotect(static_cast<char*>(memory_) + page, page, PROT_NONE) != 0) {
            throw std::runtime_error("no page before a gap");
        }
        text_ = static_cast<char*>(memory_) + page - bytes.size();
        std::memcpy(text_, bytes.data(), bytes.size());
        length_ = 2 * page;
    }
    ~TargetBeforeAGap() { munmap(memory_, length_); }
    TargetBeforeAGap(const TargetBeforeAGap&) = delete;
    TargetBeforeAGap& operator=(const TargetBeforeAGap&) = delete;

    const char* Text() const { return text_; }

private:
    void* memory_;
    char* text_;
    std::size_t length_;
};

// A target longer than any valid one is refused on its first bytes, however
// long it goes on: here, unterminated before the gap.
TEST_F(DeviceMappingCallsTest, ATargetIsReadNoFurtherThanTheLongestValidOne) {
    const struct {
        std::string bytes;
        DWORD error;
        const char* readBack;
    } cases[] = {
        {std::string("@abcdefghijklmno") + '\0', ERROR_SUCCESS, "@abcdefghijklmno"},
        {std::string("abcdefghijklmno") + '\0', ERROR_SUCCESS, "abcdefghijklmno"},
        {"@abcdefghijklmnop", ERROR_INVALID_PARAMETER, ""},
        {"abcdefghijklmnopq", ERROR_INVALID_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.c_str());
        ASSERT_EQ(telmira_can_map_device(1, nullptr), 0);
        const TargetBeforeAGap target(c.bytes);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(telmira_can_map_device(1, target.Text()), c.error == ERROR_SUCCESS ? 0 : -1);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(MappingOf(1), c.readBack);
    }
}

TEST_F(DeviceMappingCallsTest, RefusesDeviceNumbersOutsideOneToEight) {
    char buffer[kMappingSize];
    for (unsigned device : {0u, 9u, 100u}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(telmira_can_map_device(device, "vcan0"), -1) << device;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << device;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(telmira_can_device_mapping(device, buffer, sizeof buffer), -1) << device;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << device;
    }
}

TEST_F(DeviceMappingCallsTest, ReadBackNeedsRoomForTheMappingAndItsNul) {
    ASSERT_EQ(telmira_can_map_device(2, "@bench"), 0);
    char buffer[7] = "xxxxxx";
    EXPECT_EQ(telmira_can_device_mapping(2, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "@bench");
    char shorter[6] = "xxxxx";
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(telmira_can_device_mapping(2, shorter, sizeof shorter), -1);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(shorter, "xxxxx") << "left as it was";
    char one[1] = {'x'};
    EXPECT_EQ(telmira_can_device_mapping(3, one, sizeof one), 0) << "the virtual bus fits in one byte";
    EXPECT_EQ(one[0], '\0');
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(telmira_can_device_mapping(3, one, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(telmira_can_device_mapping(2, nullptr, 10), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The mapping is read at the device's first open and cannot change under an
// open handle; a missing interface shows which backend the open used.
TEST_F(DeviceMappingCallsTest, MappingTakesEffectAtTheNextOpenAndNotWhileOpen) {
    ASSERT_EQ(telmira_can_map_device(1, "telmira-none0"), 0);
    EXPECT_EQ(CAN_Init(0, 1), CAN_ERR_OPEN) << "no such interface";
    ASSERT_EQ(telmira_can_map_device(1, ""), 0);
    ASSERT_EQ(CAN_Init(0, 1), CAN_OK);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(telmira_can_map_device(1, "telmira-none0"), -1);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(MappingOf(1), "");
    EXPECT_EQ(telmira_can_map_device(2, "telmira-none0"), 0) << "another device is free";
    ASSERT_EQ(CAN_Reset(0, 1), CAN_OK);
    EXPECT_EQ(telmira_can_map_device(1, "telmira-none0"), 0) << "closed again";
}

// A program that mapped a device tells its user why an open failed, in the
// user's words; the host layer adds no line naming the setting or the
// device the program picked, and leaves the reason in the last error.
TEST_F(DeviceMappingCallsTest, FailedOpensOfAProgramsMappingWriteNothingOnStandardError) {
    ASSERT_EQ(telmira_can_map_device(3, "telmira-none0"), 0);
    ::testing::internal::CaptureStderr();
    SetLastError(ERROR_SUCCESS);
    const int32_t result = CAN_Init(0, 3);
    const DWORD error = GetLastError();
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, CAN_ERR_OPEN);
    EXPECT_NE(error, ERROR_SUCCESS) << "the reason stays in the last error";
    EXPECT_EQ(written, "");
}

// ID 0x123 exactly, any RTR: code and mask differ, so swapping them fails.
constexpr uint32_t kCode123 = 0x00006024;
constexpr uint32_t kMask123 = 0xFFFF1F00;

TEST_F(DeviceMappingCallsTest, AcceptanceOnAPortOpenedWithoutARate) {
    ASSERT_EQ(CAN_Init(0, 1), CAN_OK);
    ASSERT_EQ(CAN_Init(0, 2), CAN_OK);
    ASSERT_EQ(telmira_can_set_acceptance(2, kCode123, kMask123), 0);
    for (uint32_t id : {0x122u, 0x123u, 0x124u, 0x523u}) Send(1, Message(0, id, 0, {1, 2}));
    Send(1, Message(0, 0x123, 1, {}));
    const std::optional<CAN_Message> data = Receive(2);
    ASSERT_TRUE(data);
    EXPECT_EQ(uint32_t{data->ID}, 0x123u);
    EXPECT_EQ(uint8_t{data->RTR}, 0);
    const std::optional<CAN_Message> remote = Receive(2);
    ASSERT_TRUE(remote);
    EXPECT_EQ(uint32_t{remote->ID}, 0x123u);
    EXPECT_EQ(uint8_t{remote->RTR}, 1);
    EXPECT_FALSE(Receive(2));

    ASSERT_EQ(telmira_can_set_acceptance(2, 0, 0xFFFFFFFF), 0) << "open again";
    Send(1, Message(0, 0x124, 0, {}));
    EXPECT_TRUE(Receive(2));
}

TEST_F(DeviceMappingCallsTest, AcceptanceFailsWithItsReason) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(telmira_can_set_acceptance(4, 0, 0xFFFFFFFF), -1);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(telmira_can_set_acceptance(0, 0, 0xFFFFFFFF), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace telmira::test
