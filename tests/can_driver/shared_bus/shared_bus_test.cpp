// SPDX-License-Identifier: MIT
// The shared bus within one process: CAN1: and CAN2: are nodes of one shared
// bus, CAN5: stays on the in-process bus. The rules are the virtual bus's.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bus_protocol.h"
#include "can_api.h"
#include "private_runtime.h"
#include "telmira_platform/can_devices.h"

namespace telmira::test {
namespace {

// Drives the shared bus through the driver's C calls, one port sending and another of the same
// process reading. The fixture opens ports 1, 2 and 5 accepting every frame and closes them after
// each test. The mapping tests do without it, since a new mapping takes effect only at the next
// open, and they put back the process-wide mapping that the fixture's tests rely on. Frames mostly
// carry a sequence number, which makes a loss, a repeat or a change of order visible.
bool Readable(int descriptor, int timeoutMs) {
    pollfd wait{descriptor, POLLIN, 0};
    return poll(&wait, 1, timeoutMs) == 1;
}

class SharedBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint8_t port : {1, 2, 5}) {
            ASSERT_EQ(CAN_Init(0, port), CAN_OK) << "port " << int{port};
            // A set mask bit means "do not compare", so code 0 with a mask of all ones accepts
            // every frame.
            ASSERT_EQ(CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK);
        }
    }
    void TearDown() override {
        for (uint8_t port : {1, 2, 5}) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    }

    // An ASSERT here leaves only this helper: after a failed send the test is marked failed but
    // runs on.
    static void Send(uint8_t port, const CAN_Message& message) { ASSERT_EQ(CAN_SendMsg(0, port, &message), CAN_OK); }

    // False means an empty queue. Any other error also gives false but fails the test. The last
    // error is cleared first, so that an ERROR_NO_DATA left by an earlier call cannot pass for
    // this one's.
    static bool Receive(uint8_t port, CAN_Message& message) {
        SetLastError(ERROR_SUCCESS);
        if (CAN_ReceiveMsg(0, port, &message) == CAN_OK) return true;
        EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
        return false;
    }
};

TEST_F(SharedBusTest, EveryOtherNodeOfTheBusGetsTheFrameNeverTheSenderNorAnotherBus) {
    const CAN_Message sent = SequenceFrame(0x123, 0x1122334455667788);
    Send(1, sent);
    CAN_Message got;
    ASSERT_TRUE(Receive(2, got));
    EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0);
    // The second read finds nothing, so the frame was queued once, not once per open port.
    EXPECT_FALSE(Receive(2, got));
    EXPECT_FALSE(Receive(1, got));
    EXPECT_FALSE(Receive(5, got));
}

std::string MappingOf(unsigned device) {
    // Starts empty, so a failed call yields "", the same text as a device without a mapping; the
    // EXPECT tells the two apart.
    char mapping[32] = "";
    EXPECT_GE(telmira_can_device_mapping(device, mapping, sizeof mapping), 0) << "CAN" << device << ":";
    return mapping;
}

// A program's mapping holds over the setting, from the device's next open:
// CAN5: of the in-process bus joins "pair", and CAN2: of "pair" leaves it.
TEST(SharedBusMapping, TheCallHoldsOverTheSetting) {
    EXPECT_EQ(MappingOf(1), "@pair") << "the setting read back";
    EXPECT_EQ(MappingOf(5), "");
    ASSERT_EQ(telmira_can_map_device(5, "@pair"), 0);
    ASSERT_EQ(telmira_can_map_device(2, nullptr), 0);
    for (uint8_t port : {1, 2, 5}) {
        ASSERT_EQ(CAN_Init(0, port), CAN_OK);
        ASSERT_EQ(telmira_can_set_acceptance(port, 0, 0xFFFFFFFF), 0);
    }
    const CAN_Message sent = SequenceFrame(0x321, 0x0102030405060708);
    ASSERT_EQ(CAN_SendMsg(0, 1, &sent), CAN_OK);
    CAN_Message got{};
    ASSERT_EQ(CAN_ReceiveMsg(0, 5, &got), CAN_OK) << "CAN5: is on pair now";
    EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0);
    EXPECT_NE(CAN_ReceiveMsg(0, 2, &got), CAN_OK) << "CAN2: left pair";
    for (uint8_t port : {1, 2, 5}) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    // The mapping outlives the test, and later fixture tests need CAN2: on "pair" and CAN5: off
    // it. An empty mapping undoes CAN5:'s.
    EXPECT_EQ(telmira_can_map_device(5, ""), 0);
    EXPECT_EQ(telmira_can_map_device(2, "@pair"), 0);
}

// A failed open of a program's own mapping is the program's to tell: it is
// never reported, however often the device is mapped away and back.
TEST(SharedBusMapping, AProgramsMappingIsNeverReportedAcrossRemaps) {
    const std::string refused = BusFile("open-to-all");
    std::FILE* planted = std::fopen(refused.c_str(), "w");
    ASSERT_NE(planted, nullptr);
    std::fclose(planted);
    // The mode fopen gives depends on the umask; chmod makes the file readable by others whatever
    // that is, which is what the open must refuse.
    ASSERT_EQ(chmod(refused.c_str(), 0644), 0);
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(telmira_can_map_device(5, "@open-to-all"), 0);
        EXPECT_EQ(CAN_Init(0, 5), CAN_ERR_OPEN);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // Mapping away in each round makes the next one a fresh mapping, and the last round leaves
        // CAN5: on the in-process bus for later tests.
        ASSERT_EQ(telmira_can_map_device(5, ""), 0);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string report = "is open to other users";
    std::size_t reports = 0;
    for (std::size_t at = said.find(report); at != std::string::npos; at = said.find(report, at + 1)) ++reports;
    EXPECT_EQ(reports, 0u) << said;
    unlink(refused.c_str());
}

TEST_F(SharedBusTest, FramesKeepTheirKindAndLength) {
    // Both kinds at their largest identifier, 11 and 29 bits, and remote frames, one of which has
    // length 3 but no data: the length must survive without bytes behind it.
    const CAN_Message cases[] = {
        {0, 0, 0x7FF, 0, {}},     {1, 0, 0x1FFFFFFF, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0, 1, 0x100, 3, {}},     {1, 1, 0x12345, 0, {}},
        {0, 0, 0x001, 1, {0xAB}},
    };
    for (const CAN_Message& sent : cases) {
        Send(2, sent);
        CAN_Message got;
        ASSERT_TRUE(Receive(1, got)) << sent.ID;
        EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0) << sent.ID;
    }
}

TEST_F(SharedBusTest, TheAcceptanceFilterDecides) {
    // Only standard identifier 0x123, data or remote: ID bits in bytes 0 and 1.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 2, 0x00006024, 0xFFFF1F00, CAN_BAUD_500K), CAN_OK);
    // The identifier sits in the top 11 bits of bytes 0 and 1: 0x123 << 5 is 0x2460, hence 0x24
    // and 0x60 in the code. 0x124 << 5 is 0x2480, whose 0x80 differs from 0x60 in the three bits
    // of byte 1 that the mask leaves compared, so it is refused.
    Send(1, SequenceFrame(0x124, 1));
    Send(1, SequenceFrame(0x123, 2));
    CAN_Message got;
    ASSERT_TRUE(Receive(2, got));
    const uint32_t id = got.ID;  // a copy: the record is packed
    EXPECT_EQ(id, 0x123u);
    EXPECT_FALSE(Receive(2, got));
}

TEST_F(SharedBusTest, AFullQueueDropsTheNewestAndCountsThem) {
    // Must equal the capacity of a node's receive queue: 4106 frames are sent, 0 to 4095 stay and
    // the last 10 are counted as dropped.
    constexpr uint64_t kQueue = 4096;
    constexpr uint64_t kExtra = 10;
    for (uint64_t sequence = 0; sequence < kQueue + kExtra; ++sequence) Send(1, SequenceFrame(0x100, sequence));
    EXPECT_EQ(telmira_can_receive_overruns(2), kExtra);
    CAN_Message got;
    uint64_t received = 0;
    while (Receive(2, got)) {
        ASSERT_EQ(SequenceOf(got), received);
        ++received;
    }
    EXPECT_EQ(received, kQueue);
    // The sender's own frames never enter its queue, so flooding the bus costs it nothing.
    EXPECT_EQ(telmira_can_receive_overruns(1), 0u);
}

// The node's slot is taken again by the reopen: nothing of its last owner
// may stay, neither the frames nor the filter nor the count of drops.
TEST_F(SharedBusTest, AReopenedNodeStartsEmptyWithTheDefaultFilter) {
    // Standard identifiers 0x100 to 0x107 only.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 2, 0x20, 0xFFFFFF00, CAN_BAUD_500K), CAN_OK);
    // Three frames more than the queue holds, so that filter, queue and drop count all differ from
    // a fresh node's before the close.
    for (uint64_t sequence = 0; sequence < 4096 + 3; ++sequence) Send(1, SequenceFrame(0x100, sequence));
    ASSERT_EQ(telmira_can_receive_overruns(2), 3u);
    ASSERT_EQ(CAN_Reset(0, 2), CAN_OK);
    ASSERT_EQ(CAN_Init(0, 2), CAN_OK);
    CAN_Message got;
    EXPECT_FALSE(Receive(2, got)) << "frames queued before the close are gone";
    EXPECT_EQ(telmira_can_receive_overruns(2), 0u);
    // No filter is set after the reopen. The old one compared byte 0 with 0x20, and 0x200 << 5 is
    // 0x4000, so it would have refused this frame.
    Send(1, SequenceFrame(0x200, 0));
    EXPECT_TRUE(Receive(2, got)) << "the old filter is gone too";
}

// Two threads read one device while a third floods it: each frame reaches
// one of them once. The readers may fall behind; what they miss is counted.
TEST_F(SharedBusTest, TwoReadersOfOneDeviceNeverGetAFrameTwice) {
    constexpr uint64_t kFrames = 100000;
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        for (uint64_t sequence = 0; sequence < kFrames; ++sequence) {
            const CAN_Message message = SequenceFrame(0x100, sequence);
            if (CAN_SendMsg(0, 1, &message) != CAN_OK) break;
        }
        // Set after a failed send too, or the readers would never end; the sum at the end then
        // shows the shortfall.
        sent = true;
    });
    std::vector<uint64_t> received[2];
    std::vector<std::thread> readers;
    for (std::vector<uint64_t>& mine : received) {
        readers.emplace_back([&sent, &mine] {
            // One empty read is not the end: the last frames may arrive between that read and the
            // load of the flag. A reader therefore leaves only on an empty read begun after it saw
            // the flag set.
            for (bool last = false;;) {
                CAN_Message message;
                if (CAN_ReceiveMsg(0, 2, &message) == CAN_OK) {
                    mine.push_back(SequenceOf(message));
                    continue;
                }
                if (last) return;
                last = sent;
            }
        });
    }
    sender.join();
    for (std::thread& reader : readers) reader.join();
    // Each reader alone must see rising numbers; how the two interleave is left open, so the
    // merged list is sorted before the search for repeats.
    for (const std::vector<uint64_t>& mine : received) EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    std::vector<uint64_t> all = received[0];
    all.insert(all.end(), received[1].begin(), received[1].end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a frame received twice";
    // Every frame sent was either received or counted as dropped.
    EXPECT_EQ(all.size() + telmira_can_receive_overruns(2), kFrames);
}

TEST_F(SharedBusTest, TheReceiveTimeIsTheSendTime) {
    timespec before, after, received;
    clock_gettime(CLOCK_REALTIME, &before);
    Send(1, SequenceFrame(0x100, 0));
    clock_gettime(CLOCK_REALTIME, &after);
    // A frame is waiting but none has been received yet, and the time belongs to the last one
    // received.
    EXPECT_EQ(telmira_can_receive_time(2, &received), -1);
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    CAN_Message got;
    ASSERT_TRUE(Receive(2, got));
    ASSERT_EQ(telmira_can_receive_time(2, &received), 0);
    const auto nanoseconds = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    EXPECT_LE(nanoseconds(before), nanoseconds(received));
    // A stamp taken at the receive would be later than this bound.
    EXPECT_LE(nanoseconds(received), nanoseconds(after));
}

TEST_F(SharedBusTest, TheWaitDescriptorIsReadableWhileAFrameWaits) {
    const int descriptor = telmira_can_wait_descriptor(2);
    ASSERT_GE(descriptor, 0);
    EXPECT_FALSE(Readable(descriptor, 0));
    Send(1, SequenceFrame(0x100, 0));
    // With two frames queued, the descriptor must stay readable after the first receive and go
    // quiet only after the second.
    Send(1, SequenceFrame(0x100, 1));
    EXPECT_TRUE(Readable(descriptor, kHangDeadlineMs));
    CAN_Message got;
    ASSERT_TRUE(Receive(2, got));
    EXPECT_TRUE(Readable(descriptor, kHangDeadlineMs));
    ASSERT_TRUE(Receive(2, got));
    EXPECT_FALSE(Readable(descriptor, 0));
    Send(1, SequenceFrame(0x100, 2));
    EXPECT_TRUE(Readable(descriptor, kHangDeadlineMs));
}

TEST_F(SharedBusTest, ABusIsAPrivateFileOfItsOwn) {
    struct stat status;
    ASSERT_EQ(stat(BusFile("pair").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
}

TEST_F(SharedBusTest, ABusStateIsErrorActive) {
    // Filled with wrong values first, so that a call that succeeds without writing them fails the
    // test.
    struct telmira_can_bus_status status {
        TELMIRA_CAN_BUS_OFF, 1, 1
    };
    ASSERT_EQ(telmira_can_bus_status(1, &status), 0);
    EXPECT_EQ(status.state, TELMIRA_CAN_ERROR_ACTIVE);
    EXPECT_EQ(status.transmit_errors, 0);
    EXPECT_EQ(status.receive_errors, 0);
}

}  // namespace
}  // namespace telmira::test
