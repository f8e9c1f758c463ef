// SPDX-License-Identifier: MIT
// The host layer's calls for programs on the virtual bus: receive times,
// bus state, the descriptor to wait on, and how each call fails.
#include <poll.h>
#include <time.h>

#include "telmira_platform/can_devices.h"
#include "virtual_bus_fixture.h"

namespace telmira::test {
namespace {

// These tests open a few devices, send frames from device 1 and check what the telmira_can_ calls
// then report about a receiving device. Each successful Receive takes one frame from that device's
// queue and moves its receive time, queued count and descriptor on together, so the order of sends
// and reads decides every expected value. A failing call is checked twice, by its return of -1 and
// by the last error it leaves.
long long Nanoseconds(const timespec& time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

timespec Now() {
    timespec now{};
    // Receive times are compared with these readings, so both have to count from the same origin;
    // a monotonic clock would not.
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// The zero timeout makes poll answer at once, so false means nothing is waiting now, not that a
// wait ran out.
bool Readable(int descriptor) {
    pollfd wait{descriptor, POLLIN, 0};
    return poll(&wait, 1, 0) == 1;
}

class DeviceCallsTest : public VirtualBusTest {};

TEST_F(DeviceCallsTest, ReceiveTimeIsTheSendTimeOfTheFrameLastRead) {
    Open({1, 2});
    timespec time{};
    EXPECT_EQ(telmira_can_receive_time(2, &time), -1) << "nothing read yet";
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    // The three readings bracket the two sends: the first frame's time must lie from before to
    // between, the second's from between to after. Both reads come after the last reading, so a
    // time taken at the read would overshoot.
    const timespec before = Now();
    Send(1, Message(0, 0x100, 0, {1}));
    const timespec between = Now();
    Send(1, Message(0, 0x101, 0, {2}));
    const timespec after = Now();
    ASSERT_TRUE(Receive(2));
    ASSERT_EQ(telmira_can_receive_time(2, &time), 0);
    EXPECT_GE(Nanoseconds(time), Nanoseconds(before));
    EXPECT_LE(Nanoseconds(time), Nanoseconds(between));
    ASSERT_TRUE(Receive(2));
    ASSERT_EQ(telmira_can_receive_time(2, &time), 0);
    EXPECT_GE(Nanoseconds(time), Nanoseconds(between));
    EXPECT_LE(Nanoseconds(time), Nanoseconds(after));
    ASSERT_FALSE(Receive(2));
    ASSERT_EQ(telmira_can_receive_time(2, &time), 0) << "a failed read keeps the last time";
    // The first frame's time was at most between, so this bound also rules out falling back to it.
    EXPECT_GE(Nanoseconds(time), Nanoseconds(between));

    ASSERT_EQ(CAN_Reset(0, 2), CAN_OK);
    Open({2});
    EXPECT_EQ(telmira_can_receive_time(2, &time), -1) << "a new open has read nothing";
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

// The queued count's call gives the same time, for a reader that wants
// both with one call.
TEST_F(DeviceCallsTest, FramesQueuedGivesTheReceiveTimeToo) {
    Open({1, 2});
    timespec time{};
    EXPECT_EQ(telmira_can_frames_queued(2, &time), -1) << "nothing read yet";
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_EQ(telmira_can_frames_queued(2, nullptr), 0) << "the count alone needs no read";
    Send(1, Message(0, 0x100, 0, {1}));
    Send(1, Message(0, 0x101, 0, {2}));
    ASSERT_TRUE(Receive(2));
    timespec received{};
    ASSERT_EQ(telmira_can_receive_time(2, &received), 0);
    // Two frames sent and one read leave 1 queued, while the time is that of the frame already
    // taken, not of the one waiting.
    EXPECT_EQ(telmira_can_frames_queued(2, &time), 1);
    EXPECT_EQ(Nanoseconds(time), Nanoseconds(received));
    ASSERT_TRUE(Receive(2));
    ASSERT_EQ(telmira_can_receive_time(2, &received), 0);
    EXPECT_EQ(telmira_can_frames_queued(2, &time), 0);
    EXPECT_EQ(Nanoseconds(time), Nanoseconds(received)) << "the second frame's";
}

TEST_F(DeviceCallsTest, DescriptorIsReadableExactlyWhileAFrameWaits) {
    Open({1, 2});
    const int descriptor = telmira_can_wait_descriptor(2);
    // poll ignores a negative descriptor, so without this check a failed call would pass as "not
    // readable" below.
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(telmira_can_wait_descriptor(2), descriptor) << "one per open device";
    EXPECT_FALSE(Readable(descriptor));
    // Two frames, so that a descriptor cleared by the first read, whatever the queue still holds,
    // is caught.
    Send(1, Message(0, 0x100, 0, {}));
    Send(1, Message(0, 0x101, 0, {}));
    EXPECT_TRUE(Readable(descriptor));
    ASSERT_TRUE(Receive(2));
    EXPECT_TRUE(Readable(descriptor)) << "one frame still waits";
    ASSERT_TRUE(Receive(2));
    EXPECT_FALSE(Readable(descriptor));
    EXPECT_FALSE(Readable(telmira_can_wait_descriptor(1))) << "the sender hears nothing";
}

// The descriptor follows the queue only from the first call on; frames that
// came and went before it must not leave it readable, and frames that wait
// must make it readable at once.
TEST_F(DeviceCallsTest, DescriptorAskedForLateShowsTheQueueAsItIs) {
    Open({1, 2, 3});
    Send(1, Message(0, 0x100, 0, {}));
    ASSERT_TRUE(Receive(2));
    EXPECT_FALSE(Readable(telmira_can_wait_descriptor(2))) << "read before the descriptor was asked for";
    Send(1, Message(0, 0x101, 0, {}));
    // Device 3 has read nothing, so 0x100 and 0x101 both arrived before its descriptor was first
    // asked for.
    const int waiting = telmira_can_wait_descriptor(3);
    EXPECT_TRUE(Readable(waiting)) << "two frames wait";
    ASSERT_TRUE(Receive(3));
    ASSERT_TRUE(Receive(3));
    EXPECT_FALSE(Readable(waiting));
    Send(1, Message(0, 0x102, 0, {}));
    EXPECT_TRUE(Readable(waiting));
}

TEST_F(DeviceCallsTest, VirtualBusIsErrorActiveWithNoErrors) {
    Open({3});
    // Starts with values unlike the expected ones, so a call that returns 0 without filling the
    // struct fails.
    struct telmira_can_bus_status status = {TELMIRA_CAN_BUS_OFF, 7, 7};
    ASSERT_EQ(telmira_can_bus_status(3, &status), 0);
    EXPECT_EQ(status.state, TELMIRA_CAN_ERROR_ACTIVE);
    EXPECT_EQ(status.transmit_errors, 0);
    EXPECT_EQ(status.receive_errors, 0);
}

struct FailingCall {
    const char* what;
    unsigned device;
    bool nullArgument;
    DWORD error;
};

// 0 and 9 lie just outside the device numbers; 5 is in range but never opened here. The null row
// uses the open device 1, leaving the pointer as the only reason to fail.
const FailingCall kFailingCalls[] = {
    {"device 0", 0, false, ERROR_INVALID_PARAMETER},
    {"device 9", 9, false, ERROR_INVALID_PARAMETER},
    {"a device that is not open", 5, false, ERROR_NOT_READY},
    {"a null pointer", 1, true, ERROR_INVALID_PARAMETER},
};

TEST_F(DeviceCallsTest, CallsFailWithTheirReason) {
    Open({1});
    for (const FailingCall& c : kFailingCalls) {
        timespec time{};
        struct telmira_can_bus_status status {};
        // Cleared before each call, since one row expects the same error from all its calls and a
        // leftover would pass for a new one.
        SetLastError(0);
        EXPECT_EQ(telmira_can_receive_time(c.device, c.nullArgument ? nullptr : &time), -1) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        SetLastError(0);
        EXPECT_EQ(telmira_can_bus_status(c.device, c.nullArgument ? nullptr : &status), -1) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        // The remaining calls take no pointer or accept a null one, so on the open device 1 they
        // would succeed.
        if (c.nullArgument) continue;
        SetLastError(0);
        EXPECT_EQ(telmira_can_wait_descriptor(c.device), -1) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        SetLastError(0);
        EXPECT_EQ(telmira_can_frames_queued(c.device, nullptr), -1) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace telmira::test
