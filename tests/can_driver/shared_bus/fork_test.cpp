// SPDX-License-Identifier: MIT
// A forked child on its parent's shared-bus nodes: CAN6: and CAN7: of this
// process, on the bus "twins", are open when it forks.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bus_protocol.h"
#include "can_api.h"
#include "forked_child.h"
#include "private_runtime.h"
#include "process_files.h"
#include "telmira_platform/can_devices.h"

namespace telmira::test {
namespace {

constexpr uint8_t kSender = 6;
constexpr uint8_t kReceiver = 7;
constexpr uint32_t kId = 0x321;
constexpr uint64_t kBeforeFork = 100;  // waiting on the parent's receiver at the fork
constexpr uint64_t kAfterFork = 1000;  // together well below a queue's 4096 frames
constexpr int kGenerations = 40;       // more than the bus mappings a process may have at once
constexpr int kForksDuringCalls = 50;  // a child that inherits a held lock hangs in nearly every run
// ThreadSanitizer ends a child of a threaded process that starts a thread,
// as the child's own open of a shared-bus node does.
#if defined(__SANITIZE_THREAD__)
constexpr bool kChildMayOpen = false;
#else
constexpr bool kChildMayOpen = true;
#endif
// AddressSanitizer's allocator is not locked across a fork here, so a child
// may find it held by a thread it does not have: the more forks of threaded
// processes, the likelier.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kForksMayChain = false;
#else
constexpr bool kForksMayChain = kChildMayOpen;
#endif

bool Open(uint8_t port) {
    return CAN_Init(0, port) == CAN_OK && CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_500K) == CAN_OK;
}

bool Send(uint8_t port, uint64_t sequence) {
    const CAN_Message message = SequenceFrame(kId, sequence);
    return CAN_SendMsg(0, port, &message) == CAN_OK;
}

// The next frame, waiting on the port's descriptor; false on a failure or a hang.
bool ReceiveWaiting(uint8_t port, CAN_Message& message) {
    while (CAN_ReceiveMsg(0, port, &message) != CAN_OK) {
        if (GetLastError() != ERROR_NO_DATA) return false;
        pollfd wait{telmira_can_wait_descriptor(port), POLLIN, 0};
        if (poll(&wait, 1, kHangDeadlineMs) != 1) return false;
    }
    return true;
}

// Reads frames `from` to `to` - 1 of kId in order, then finds no more.
bool ReceiveSequence(uint8_t port, uint64_t from, uint64_t to) {
    CAN_Message message;
    for (uint64_t sequence = from; sequence < to; ++sequence) {
        if (!ReceiveWaiting(port, message) || message.ID != kId || SequenceOf(message) != sequence) return false;
    }
    return CAN_ReceiveMsg(0, port, &message) == CAN_ERR_READ && GetLastError() == ERROR_NO_DATA;
}

// The child holds nothing of the bus, of inode `bus`, until it opens a node
// of its own, closes the parent's and hears the bus on its own node; it
// says when that node is open by writing to `ready`.
int ChildOnTheBus(int ready, ino_t bus) {
    CHILD_REQUIRE(!MapsInode(bus));
    CHILD_REQUIRE(DescriptorsWhere([bus](const struct stat& status) { return status.st_ino == bus; }) == 0);
    CAN_Message message;
    CHILD_REQUIRE(CAN_ReceiveMsg(0, kReceiver, &message) == CAN_ERR_READ && GetLastError() == ERROR_INVALID_HANDLE);
    CHILD_REQUIRE(CAN_Reset(0, kSender) == CAN_OK && CAN_Reset(0, kReceiver) == CAN_OK);
    if (kChildMayOpen) CHILD_REQUIRE(Open(kReceiver));
    CHILD_REQUIRE(write(ready, "r", 1) == 1);
    if (kChildMayOpen) CHILD_REQUIRE(ReceiveSequence(kReceiver, kBeforeFork, kBeforeFork + kAfterFork));
    return 0;
}

bool AwaitReady(int ready) {
    pollfd wait{ready, POLLIN, 0};
    char byte;
    return poll(&wait, 1, kHangDeadlineMs) == 1 && read(ready, &byte, 1) == 1;
}

// Every frame reaches the parent's receiver once, those sent before the
// fork and after the child's close alike; none is lost or counted lost.
TEST(SharedBusForkTest, AChildsCloseLeavesTheParentsNodesAndTheChildHearsTheBusOnItsOwn) {
    ASSERT_TRUE(Open(kSender) && Open(kReceiver));
    for (uint64_t sequence = 0; sequence < kBeforeFork; ++sequence) ASSERT_TRUE(Send(kSender, sequence));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    struct stat bus;
    ASSERT_EQ(stat(BusFile("twins").c_str(), &bus), 0);
    ForkedChild child([&] { return ChildOnTheBus(ready[1], bus.st_ino); });
    close(ready[1]);  // a child that ends early is seen at once
    const bool childReady = AwaitReady(ready[0]);
    bool sent = childReady;
    for (uint64_t sequence = kBeforeFork; sent && sequence < kBeforeFork + kAfterFork; ++sequence) {
        sent = Send(kSender, sequence);
    }
    const int exit = child.Wait();
    close(ready[0]);
    EXPECT_TRUE(childReady);
    EXPECT_TRUE(sent);
    EXPECT_EQ(exit, 0);
    EXPECT_TRUE(ReceiveSequence(kReceiver, 0, kBeforeFork + kAfterFork));
    EXPECT_EQ(telmira_can_receive_overruns(kReceiver), 0u);
    EXPECT_EQ(CAN_Reset(0, kSender), CAN_OK);
    EXPECT_EQ(CAN_Reset(0, kReceiver), CAN_OK);
}

// Each generation opens a device of its own, has it open when it forks the
// next and hands none of it down; its node then leaves, so that the bus's
// nodes are not all taken by the waiting generations.
int Generation(int left) {
    CHILD_REQUIRE(CAN_Reset(0, kSender) == CAN_OK && Open(kSender));
    if (left == 0) return 0;
    ForkedChild next([left] { return Generation(left - 1); });
    CHILD_REQUIRE(CAN_Reset(0, kSender) == CAN_OK);
    CHILD_REQUIRE(next.Wait() == 0);
    return 0;
}

TEST(SharedBusForkTest, EveryGenerationOfAChainOfForksOpensADeviceOfItsOwn) {
    if (!kForksMayChain) GTEST_SKIP() << "a chain of forks of threaded processes may hang in a sanitizer's allocator";
    ASSERT_TRUE(Open(kSender));
    EXPECT_EQ(ExitOfForkedChild([] { return Generation(kGenerations); }), 0);
    EXPECT_EQ(CAN_Reset(0, kSender), CAN_OK);
}

// A thread of the parent inside a call that holds a device's lock at the
// fork (the receive time, which python-can's notifier reads for every
// frame) leaves the child that lock free: the child's own calls on the
// device return.
TEST(SharedBusForkTest, AChildForkedDuringAnotherThreadsCallOnTheDeviceCallsItToo) {
    ASSERT_TRUE(Open(kReceiver));
    std::atomic<bool> stop{false};
    std::thread caller([&stop] {
        timespec time;
        while (!stop.load(std::memory_order_relaxed)) telmira_can_receive_time(kReceiver, &time);
    });
    int failed = 0;
    for (int fork = 0; fork < kForksDuringCalls && failed == 0; ++fork) {
        failed += ExitOfForkedChild([] {
            char mapping[64];
            CHILD_REQUIRE(telmira_can_device_mapping(kReceiver, mapping, sizeof mapping) > 0);
            CHILD_REQUIRE(CAN_Reset(0, kReceiver) == CAN_OK);
            return 0;
        }) != 0;
    }
    stop.store(true);
    caller.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(CAN_Reset(0, kReceiver), CAN_OK);
}

}  // namespace
}  // namespace telmira::test
