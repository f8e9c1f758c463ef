// SPDX-License-Identifier: MIT
// A flood on the virtual bus: sending threads on four ports, receiving
// threads on the other four, as fast as they go. Every frame sent must be
// received by each receiver exactly once, in its sender's order, or be counted
// as an overrun there; memory must not grow with the number of frames.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telmira_platform/can_driver.h"
#include "virtual_bus_fixture.h"

#ifndef TELMIRA_FLOOD_FRAMES
#define TELMIRA_FLOOD_FRAMES 1000000
#endif

namespace telmira::test {
namespace {

constexpr unsigned kSenders = 4;    // ports 1 to 4
constexpr unsigned kReceivers = 4;  // ports 5 to 8
constexpr unsigned kFramesPerSender = TELMIRA_FLOOD_FRAMES / kSenders;
constexpr uint64_t kSent = uint64_t{kSenders} * kFramesPerSender;
constexpr uint8_t kLateReceiver = 8;
// The late receiver starts reading only after this many frames, so that its
// queue certainly overflows.
constexpr unsigned kLateStart = 3 * platform::can::kReceiveQueueFrames;

uint8_t SenderPort(unsigned sender) { return static_cast<uint8_t>(1 + sender); }
uint8_t ReceiverPort(unsigned receiver) { return static_cast<uint8_t>(1 + kSenders + receiver); }

// Frame `sequence` of a sender: its port in the ID, the sequence number in
// the data. Built without the heap, so that the sanitizer's quarantine of
// freed blocks does not count as growth.
CAN_Message FloodFrame(unsigned sender, uint32_t sequence) {
    CAN_Message frame = {};
    frame.Mode = 1;
    frame.ID = 0x100000 + sender;
    frame.DLC = 6;
    for (unsigned i = 0; i < 4; ++i) frame.Data[i] = static_cast<uint8_t>(sequence >> 8 * i);
    frame.Data[4] = static_cast<uint8_t>(sender);
    frame.Data[5] = 0x5A;
    return frame;
}

// Resident memory in kilobytes, read without the heap (the sanitizer does
// not hand freed blocks out again at once, so sampling would itself grow).
long ResidentKilobytes() {
    char text[128] = {};
    const int file = open("/proc/self/statm", O_RDONLY);
    const ssize_t length = file < 0 ? -1 : read(file, text, sizeof text - 1);
    if (file >= 0) close(file);
    long sizePages = 0, residentPages = 0;
    if (length <= 0 || std::sscanf(text, "%ld %ld", &sizePages, &residentPages) != 2) {
        ADD_FAILURE() << "cannot read /proc/self/statm";
    }
    return residentPages * (sysconf(_SC_PAGESIZE) / 1024);
}

// The first broken property any thread saw.
class Failures {
public:
    void Report(const std::string& what) {
        std::lock_guard lock(mutex_);
        if (first_.empty()) first_ = what;
        failed_ = true;
    }
    bool Any() const { return failed_; }
    std::string First() {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::string first_;
};

struct ReceiverTally {
    uint64_t received[kSenders] = {};
    int64_t lastSequence[kSenders] = {-1, -1, -1, -1};
};

class FloodTest : public VirtualBusTest {
protected:
    void SendAll(unsigned sender) {
        for (uint32_t sequence = 0; sequence < kFramesPerSender && !failures_.Any(); ++sequence) {
            const CAN_Message frame = FloodFrame(sender, sequence);
            if (CAN_SendMsg(0, SenderPort(sender), &frame) != CAN_OK) {
                failures_.Report("send failed on port " + std::to_string(SenderPort(sender)));
            }
            sent_.fetch_add(1, std::memory_order_relaxed);
        }
        ++sendersFinished_;
    }

    // Reads until the senders are done and the queue is empty.
    void ReceiveAll(unsigned receiver, ReceiverTally& tally) {
        const uint8_t port = ReceiverPort(receiver);
        if (port == kLateReceiver) {
            while (sent_.load() < kLateStart && !failures_.Any()) std::this_thread::yield();
        }
        while (!failures_.Any()) {
            const bool sendersDone = sendersDone_.load();
            CAN_Message frame;
            SetLastError(ERROR_SUCCESS);
            if (CAN_ReceiveMsg(0, port, &frame) != CAN_OK) {
                if (GetLastError() != ERROR_NO_DATA) failures_.Report("read failed on port " + std::to_string(port));
                if (sendersDone) return;
                std::this_thread::yield();
                continue;
            }
            Check(port, frame, tally);
        }
    }

    void Check(uint8_t port, const CAN_Message& frame, ReceiverTally& tally) {
        const unsigned sender = frame.ID - 0x100000;
        const uint32_t sequence =
            frame.Data[0] | frame.Data[1] << 8 | frame.Data[2] << 16 | uint32_t(frame.Data[3]) << 24;
        if (sender >= kSenders || !SameBytes(frame, FloodFrame(sender, sequence))) {
            failures_.Report(Describe(port, frame, sequence) + ": not a frame that was sent");
        } else if (sequence <= tally.lastSequence[sender]) {
            failures_.Report(Describe(port, frame, sequence) + ": after #" +
                             std::to_string(tally.lastSequence[sender]));
        } else {
            tally.lastSequence[sender] = sequence;
            ++tally.received[sender];
        }
    }

    static std::string Describe(uint8_t port, const CAN_Message& frame, uint32_t sequence) {
        std::ostringstream where;
        where << "port " << int{port} << " frame " << std::hex << frame.ID << std::dec << " #" << sequence;
        return where.str();
    }

    std::atomic<uint64_t> sent_{0};
    std::atomic<unsigned> sendersFinished_{0};
    std::atomic<bool> sendersDone_{false};
    Failures failures_;
};

TEST_F(FloodTest, EveryFrameIsReceivedOnceInOrderOrCountedAsOverrun) {
    Open({1, 2, 3, 4, 5, 6, 7, 8});
    // The sending ports, at the receivers' rate, take only remote frames (RTR
    // 1 in either layout); the flood is all data frames.
    constexpr uint32_t kRemoteOnly = 1u << 12 | 1u << 26;
    for (unsigned sender = 0; sender < kSenders; ++sender) {
        ASSERT_EQ(CAN_ConfigWithoutStructure(0, SenderPort(sender), kRemoteOnly, ~kRemoteOnly, CAN_BAUD_500K), CAN_OK);
    }
    ReceiverTally tallies[kReceivers];
    std::vector<std::thread> receivers, senders;
    for (unsigned r = 0; r < kReceivers; ++r) receivers.emplace_back([&, r] { ReceiveAll(r, tallies[r]); });
    for (unsigned s = 0; s < kSenders; ++s) senders.emplace_back([&, s] { SendAll(s); });
    // Resident memory once the threads run and the queues have filled, and
    // its peak over the rest of the flood.
    while (sent_ < kSent / 10 && sendersFinished_ < kSenders) std::this_thread::yield();
    const long residentEarly = ResidentKilobytes();
    long residentPeak = residentEarly;
    while (sendersFinished_ < kSenders) {
        residentPeak = std::max(residentPeak, ResidentKilobytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& thread : senders) thread.join();
    sendersDone_ = true;
    for (std::thread& thread : receivers) thread.join();

    ASSERT_FALSE(failures_.Any()) << failures_.First();
    ASSERT_EQ(sent_.load(), kSent);
    for (unsigned r = 0; r < kReceivers; ++r) {
        const uint8_t port = ReceiverPort(r);
        uint64_t received = 0;
        for (uint64_t count : tallies[r].received) received += count;
        const uint64_t overruns = platform::can::ReceiveOverruns(port);
        EXPECT_EQ(received + overruns, kSent)
            << "port " << int{port} << ": " << received << " received, " << overruns << " overruns";
        RecordProperty("port" + std::to_string(port) + "_overruns", std::to_string(overruns));
    }
    EXPECT_GE(platform::can::ReceiveOverruns(kLateReceiver), kLateStart - platform::can::kReceiveQueueFrames);
    for (unsigned s = 0; s < kSenders; ++s) {
        EXPECT_FALSE(Receive(SenderPort(s))) << "port " << int{SenderPort(s)} << " refuses data frames";
        EXPECT_EQ(platform::can::ReceiveOverruns(SenderPort(s)), 0u) << "refused frames are not overruns";
    }
    // Queues that grew with the flood would hold megabytes of the frames sent.
    constexpr long kGrowthBoundKilobytes = 4 * 1024;
    EXPECT_LT(residentPeak - residentEarly, kGrowthBoundKilobytes) << "resident memory grew during the flood";
    RecordProperty("resident_growth_kilobytes", std::to_string(residentPeak - residentEarly));
}

}  // namespace
}  // namespace telmira::test
