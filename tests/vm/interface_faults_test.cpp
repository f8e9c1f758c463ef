// SPDX-License-Identifier: MIT
// Faults of the system under an open port, which a read must report rather
// than pass off as a quiet bus: the interface removed (an adapter
// unplugged), and no descriptor left for an open.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "guest_support.h"
#include "telmira_platform/can_devices.h"

namespace telmira::test {
namespace {

constexpr uint8_t kQueued = 3;       // CAN3: on vcan1, with frames waiting
constexpr uint8_t kEmpty = 8;        // CAN8: on vcan1, asleep in poll()
constexpr uint8_t kFirstWaiter = 6;  // CAN6: on the virtual bus

bool Readable(int descriptor, int timeoutMs = 0) {
    pollfd wait{descriptor, POLLIN, 0};
    return poll(&wait, 1, timeoutMs) == 1;
}

// Gives vcan1 back, up, to the tests after this one, however this one ends.
class RemovedVcan1 {
public:
    RemovedVcan1() { removed_ = RunCommand("ip link del vcan1").status == 0; }
    ~RemovedVcan1() { Restore(); }
    bool Removed() const { return removed_; }
    void Restore() {
        if (!removed_) return;
        removed_ = false;
        EXPECT_EQ(RunCommand("ip link add dev vcan1 type vcan && ip link set vcan1 up").status, 0);
    }

private:
    bool removed_;
};

// What was queued is read first; then every read and write says the device
// is gone, and a sleeping poller wakes to learn it. The port does not bind
// again when an interface of the same name comes back (it may be another
// adapter, at another rate): a close and an open do.
TEST_F(SocketCanTest, PortWhoseInterfaceIsRemovedReportsItUntilReopened) {
    Open({kQueued, kEmpty});
    const int queued = telmira_can_wait_descriptor(kQueued);
    const int empty = telmira_can_wait_descriptor(kEmpty);
    Cansend("vcan1", "301#01");
    Cansend("vcan1", "302#02");
    ASSERT_TRUE(Readable(queued, 10000));
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(ReceiveWithin(kEmpty)) << "CAN8: takes its copies, and sleeps again";
    }
    ASSERT_FALSE(Readable(empty));
    std::future<bool> poller = std::async(std::launch::async, [empty] { return Readable(empty, 20000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    RemovedVcan1 vcan1;
    ASSERT_TRUE(vcan1.Removed());
    EXPECT_TRUE(poller.get()) << "the sleeping poller wakes";
    CAN_Message message;
    for (uint32_t id : {0x301u, 0x302u}) {
        ASSERT_EQ(CAN_ReceiveMsg(0, kQueued, &message), CAN_OK) << "queued before the removal";
        EXPECT_EQ(uint32_t{message.ID}, id);
    }
    for (uint8_t port : {kQueued, kEmpty}) {
        EXPECT_EQ(CAN_ReceiveMsg(0, port, &message), CAN_ERR_READ) << "CAN" << int{port};
        EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST) << "CAN" << int{port};
        EXPECT_TRUE(Readable(telmira_can_wait_descriptor(port))) << "stays readable: every read fails";
        const CAN_Message frame = Message(0, 0x100, 0, 0, {});
        EXPECT_EQ(CAN_SendMsg(0, port, &frame), CAN_ERR_WRITE);
        EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    }

    vcan1.Restore();
    Cansend("vcan1", "303#03");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CAN_ReceiveMsg(0, kQueued, &message), CAN_ERR_READ) << "not bound again by name";
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);

    ASSERT_EQ(CAN_Reset(0, kQueued), CAN_OK);
    Open({kQueued});
    Cansend("vcan1", "304#04");
    const std::optional<CAN_Message> received = ReceiveWithin(kQueued, std::chrono::seconds(5));
    ASSERT_TRUE(received) << "a new open binds the interface that has the name now";
    EXPECT_EQ(uint32_t{received->ID}, 0x304u);
}

// The process's descriptor limit, lowered for the test's length, with only
// `free` descriptors left below it.
class DescriptorsLeft {
public:
    explicit DescriptorsLeft(unsigned free) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = dup(STDIN_FILENO)) >= 0;) filled_.push_back(fd);
        for (unsigned n = 0; n < free && !filled_.empty(); ++n) {
            close(filled_.back());
            filled_.pop_back();
        }
    }
    ~DescriptorsLeft() {
        for (int fd : filled_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> filled_;
};

struct LimitedOpen {
    int32_t result;
    DWORD error;
};

LimitedOpen OpenWithDescriptorsLeft(unsigned free) {
    DescriptorsLeft limit(free);
    const int32_t result = CAN_Init(0, 1);
    return {result, result == CAN_OK ? ERROR_SUCCESS : GetLastError()};
}

// Short of descriptors, an open fails with the cause as it is, whichever
// step runs out; with enough it succeeds.
TEST_F(SocketCanTest, OpenShortOfDescriptorsSaysSo) {
    std::optional<unsigned> opened;
    for (unsigned free = 0; free <= 8 && !opened; ++free) {
        const LimitedOpen open = OpenWithDescriptorsLeft(free);
        if (open.result == CAN_OK) {
            opened = free;
            break;
        }
        EXPECT_EQ(open.result, CAN_ERR_OPEN) << free << " free";
        EXPECT_EQ(open.error, ERROR_TOO_MANY_OPEN_FILES) << free << " free";
    }
    ASSERT_TRUE(opened) << "no open with 8 descriptors free";
    EXPECT_GE(*opened, 2u) << "a socket and a lookup need two at least";
    std::printf("an open of CAN1: needs %u free descriptors\n", *opened);
    // A device's wait descriptor is made at its first request and kept for
    // the process: CAN6: (the virtual bus), whose descriptor no other test
    // of the guest asks for, makes its first request at the limit.
    ASSERT_EQ(CAN_Init(0, kFirstWaiter), CAN_OK);
    {
        DescriptorsLeft none(0);
        EXPECT_EQ(telmira_can_wait_descriptor(kFirstWaiter), -1);
        EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
    }
    EXPECT_GE(telmira_can_wait_descriptor(kFirstWaiter), 0);
    EXPECT_EQ(CAN_Reset(0, kFirstWaiter), CAN_OK);
}

}  // namespace
}  // namespace telmira::test
