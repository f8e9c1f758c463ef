// SPDX-License-Identifier: MIT
// The virtual bus through the library: who receives a frame, what arrives,
// bad records, rates, the empty and the full receive queue, reopening.
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "forked_child.h"
#include "record_checks.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/can_driver.h"
#include "virtual_bus_fixture.h"

namespace telmira::test {
namespace {

// These tests are about the virtual bus, whatever a developer's own device
// mapping says; the driver reads it at the first CAN open of the process.
class VirtualBusOnly : public ::testing::Environment {
public:
    // GoogleTest runs an environment's SetUp before the first test, which puts the unset ahead of
    // any port a test opens. Once the driver has read the mapping, clearing the variable would
    // come too late.
    void SetUp() override { unsetenv(platform::can::kDeviceMappingVariable); }
};
// The initializer is what matters here: it registers the environment during static initialization,
// before the tests run. GoogleTest takes ownership of the object, so nothing here may delete it.
const ::testing::Environment* const kVirtualBusOnly = ::testing::AddGlobalTestEnvironment(new VirtualBusOnly);

// The set spans the edges of a record: the lowest and highest 11-bit IDs (0x000 and 0x7FF), the
// highest 29-bit ID (0x1FFFFFFF), no data and all eight bytes, and remote frames in both ID
// formats.
const CAN_Message kFrames[] = {
    Message(0, 0x123, 0, {0xDE, 0xAD, 0xBE, 0xEF}),
    Message(0, 0x7FF, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
    Message(0, 0x000, 0, {}),
    Message(1, 0x1ABCDEF0, 0, {0x11, 0x22}),
    Message(1, 0x1FFFFFFF, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
    Message(0, 0x456, 1, {}),
    Message(1, 0x00000001, 1, {}),
};

TEST_F(VirtualBusTest, FrameReachesEveryOtherOpenPortByteExactButNotTheSender) {
    Open({1, 2, 3, 8});
    for (const CAN_Message& sent : kFrames) {
        Send(1, sent);
        // Each receiver is emptied before the next frame goes out, so a stray or repeated copy is
        // reported against the frame that caused it.
        for (uint8_t port : {2, 3, 8}) {
            const std::optional<CAN_Message> received = Receive(port);
            ASSERT_TRUE(received) << "port " << int{port} << " id " << std::hex << sent.ID;
            EXPECT_TRUE(SameBytes(*received, sent)) << "port " << int{port} << " id " << std::hex << sent.ID;
            EXPECT_FALSE(Receive(port)) << "one frame sent, one received";
        }
        EXPECT_FALSE(Receive(1)) << "the sender does not hear itself";
    }
}

TEST_F(VirtualBusTest, ClosedAndLaterOpenedPortsGetNothing) {
    Open({1, 2, 4});
    ASSERT_EQ(CAN_Reset(0, 4), CAN_OK);
    Send(1, kFrames[0]);
    // The record holds recognizable contents, so a failed receive that wrote to it would show in
    // the comparison with before.
    CAN_Message untouched = Message(0, 0x5A5, 0, {5, 5});
    const CAN_Message before = untouched;
    EXPECT_EQ(CAN_ReceiveMsg(0, 4, &untouched), CAN_ERR_READ) << "closed port";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(SameBytes(untouched, before));
    // Port 4 is opened again and port 5 for the first time, both after the send. A bus that kept
    // old frames for newcomers would fail here.
    Open({4, 5});
    EXPECT_FALSE(Receive(4)) << "opened after the frame was sent";
    EXPECT_FALSE(Receive(5));
    // Port 2 was open all along; its frame proves that the send worked and that the empty queues
    // above mean something.
    EXPECT_TRUE(Receive(2));
}

TEST_F(VirtualBusTest, ReceiverSeesOnlyTheBytesTheFrameCarries) {
    Open({1, 2});
    // All eight bytes are filled and DLC is then cut to 2, so 0x33 to 0x88 remain in the sender's
    // record as bytes that must not arrive.
    CAN_Message sent = Message(0, 0x321, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    sent.DLC = 2;
    Send(1, sent);
    // The remote frame keeps the same data bytes and DLC. Both frames wait in port 2's queue and
    // are read in the order they were sent.
    CAN_Message remote = sent;
    remote.RTR = 1;
    Send(1, remote);
    const std::optional<CAN_Message> data = Receive(2);
    ASSERT_TRUE(data);
    EXPECT_TRUE(SameBytes(*data, Message(0, 0x321, 0, {0x11, 0x22})));
    const std::optional<CAN_Message> request = Receive(2);
    ASSERT_TRUE(request);
    CAN_Message expected = Message(0, 0x321, 1, {});
    expected.DLC = 2;  // a remote frame asks for DLC bytes and carries none
    EXPECT_TRUE(SameBytes(*request, expected));
}

TEST_F(VirtualBusTest, PlainArgumentFormsTravelTheBus) {
    Open({1, 2});
    const uint8_t data[8] = {0xCA, 0xFE, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(CAN_SendMsgWithOutStruct(0, 1, 1, 0x18FF00AA, 0, 2, data), CAN_OK);
    const PlainReceive received = ReceivePlain(0, 2);
    ASSERT_EQ(received.result, CAN_OK);
    EXPECT_EQ(Hex(received.message), Hex(Message(1, 0x18FF00AA, 0, {0xCA, 0xFE})));
}

TEST_F(VirtualBusTest, InvalidRecordIsRefusedAndNothingIsSent) {
    Open({1, 2, 3});
    struct Case {
        const char* what;
        CAN_Message message;
    };
    // The record is taken by value, so each case is a changed copy and good itself stays valid for
    // the next one.
    auto with = [](CAN_Message message, auto change) {
        change(message);
        return message;
    };
    const CAN_Message good = Message(0, 0x100, 0, {1, 2});
    // Most cases sit just past a limit: 0x800 is 0x7FF + 1, 0x20000000 is 0x1FFFFFFF + 1, and DLC
    // 9 is one above 8. ID 0x1FFFFFFF is refused only because the frame is standard, and a remote
    // frame's DLC is held to 8 although it carries no data.
    const Case cases[] = {
        {"mode 2", with(good, [](CAN_Message& m) { m.Mode = 2; })},
        {"mode 255", with(good, [](CAN_Message& m) { m.Mode = 255; })},
        {"RTR 2", with(good, [](CAN_Message& m) { m.RTR = 2; })},
        {"standard id 0x800", with(good, [](CAN_Message& m) { m.ID = 0x800; })},
        {"standard id 0x1FFFFFFF", with(good, [](CAN_Message& m) { m.ID = 0x1FFFFFFF; })},
        {"extended id 0x20000000", with(good, [](CAN_Message& m) { m.Mode = 1, m.ID = 0x20000000; })},
        {"extended id 0xFFFFFFFF", with(good, [](CAN_Message& m) { m.Mode = 1, m.ID = 0xFFFFFFFF; })},
        {"DLC 9", with(good, [](CAN_Message& m) { m.DLC = 9; })},
        {"DLC 255", with(good, [](CAN_Message& m) { m.DLC = 255; })},
        {"remote DLC 9", with(good, [](CAN_Message& m) { m.RTR = 1, m.DLC = 9; })},
    };
    for (const Case& c : cases) {
        // Every case expects the same error code, so without this reset a case could pass on the
        // code left by the one before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CAN_SendMsg(0, 1, &c.message), CAN_ERR_WRITE) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
        EXPECT_FALSE(Receive(2)) << c.what;
        EXPECT_FALSE(Receive(3)) << c.what;
    }
    const uint8_t data[8] = {};
    // The array has eight bytes, so a DLC of 9 must be refused before the data is copied; the
    // ninth byte would lie past its end.
    EXPECT_EQ(CAN_SendMsgWithOutStruct(0, 1, 0, 0x123, 0, 9, data), CAN_ERR_WRITE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Receive(2));
}

TEST_F(VirtualBusTest, RateCodeZeroIsRefusedBeforeAnyAcceptanceValue) {
    Open({1, 2});
    // Only identifiers 0x100 to 0x107 pass: byte 0 (ID bits 10..3) must be 0x20.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 2, 0x20, 0xFFFFFF00, CAN_BAUD_500K), CAN_OK);
    // Its mask ignores every filter bit. If the call stored the filter before it checked the rate
    // code, port 2 would then take every ID.
    const CAN_PortConfig acceptAll = {0, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CAN_Config(0, 2, &acceptAll), CAN_ERR_BAUD);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CAN_ConfigWithoutStructure(0, 2, 0, 0xFFFFFFFF, 0), CAN_ERR_BAUD);
    // ID 0x200 gives filter byte 0 the value 0x200 >> 3 = 0x40, which is not 0x20, so it is
    // refused. ID 0x101 gives 0x20 and passes, which shows that the port still receives.
    Send(1, Message(0, 0x200, 0, {}));
    EXPECT_FALSE(Receive(2)) << "the earlier filter still holds";
    Send(1, Message(0, 0x101, 0, {}));
    EXPECT_TRUE(Receive(2));
}

TEST_F(VirtualBusTest, EveryRateCodeAboveZeroIsAccepted) {
    Open({1});
    // 255 is the largest code the uint8_t argument can hold, so acceptance is not limited to the
    // small codes.
    for (unsigned code : {1, 2, 3, 4, 5, 6, 255}) {
        EXPECT_EQ(CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, static_cast<uint8_t>(code)), CAN_OK) << code;
    }
}

TEST_F(VirtualBusTest, EmptyQueueFailsAtOnceAndLeavesTheRecord) {
    Open({2});
    CAN_Message record;
    // The pattern fills the whole record, padding included if there is any, so a write to any part
    // of it can be seen.
    std::memset(&record, 0xA5, sizeof record);
    const CAN_Message before = record;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CAN_ReceiveMsg(0, 2, &record), CAN_ERR_READ);
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_TRUE(SameBytes(record, before));

    uint8_t mode = 7, rtr = 7, dlc = 7, data[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    uint32_t id = 7;
    EXPECT_EQ(CAN_ReceiveMsgWithOutStruct(0, 2, &mode, &id, &rtr, &dlc, data), CAN_ERR_READ);
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    // Four values of 7 add up to 28; a change to any one of them alters the sum.
    EXPECT_EQ(mode + rtr + dlc + id, 28u);
    for (uint8_t byte : data) EXPECT_EQ(byte, 7);
}

// The number is both the extended ID and, low byte first, the data: 300 gives ID 300 and bytes
// 0x2C, 0x01, 0, 0. No two frames of a run are alike, so a lost, repeated or swapped one is
// noticed. It must stay within 29 bits to be a valid ID.
CAN_Message Numbered(unsigned n) {
    return Message(1, n, 0, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
}

TEST_F(VirtualBusTest, FullQueueDropsNewFramesAndCountsThem) {
    constexpr unsigned kQueue = platform::can::kReceiveQueueFrames;
    constexpr unsigned kExcess = 37;
    Open({1, 2, 3});
    // Port 3 takes only extended ID 0 (either RTR): nothing sent here reaches its queue.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 3, 0, 0x07000000, CAN_BAUD_500K), CAN_OK);
    // Counting starts above 0, the one ID port 3 accepts. Nothing is read meanwhile, so port 2
    // keeps the first kQueue frames and loses the last 37.
    for (unsigned n = 8; n < 8 + kQueue + kExcess; ++n) {
        const CAN_Message message = Numbered(n);
        ASSERT_EQ(CAN_SendMsg(0, 1, &message), CAN_OK) << "a full receiver never fails the sender";
    }
    EXPECT_EQ(platform::can::ReceiveOverruns(2), kExcess);
    EXPECT_EQ(platform::can::ReceiveOverruns(3), 0u) << "refused frames are not overruns";
    for (unsigned n = 8; n < 8 + kQueue; ++n) {
        const std::optional<CAN_Message> received = Receive(2);
        ASSERT_TRUE(received) << n;
        ASSERT_TRUE(SameBytes(*received, Numbered(n))) << "oldest first: " << n;
    }
    EXPECT_FALSE(Receive(2)) << "the excess was dropped, the queue did not grow";
    EXPECT_FALSE(Receive(3));
    Send(1, Numbered(99));
    EXPECT_TRUE(Receive(2)) << "room again";
    // Neither draining the queue nor a later delivery changes the count.
    EXPECT_EQ(platform::can::ReceiveOverruns(2), kExcess);
}

TEST_F(VirtualBusTest, ReopenedPortStartsEmptyWithTheDefaultFilter) {
    Open({1, 2});
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 2, 0x20, 0xFFFFFF00, CAN_BAUD_500K), CAN_OK);
    // ID 0x100 matches filter byte 0x20, so these frames do reach the queue and overfill it by
    // three. That leaves queued frames, a count and a filter for the reopening to clear.
    for (unsigned n = 0; n < platform::can::kReceiveQueueFrames + 3; ++n) Send(1, Message(0, 0x100, 0, {}));
    ASSERT_EQ(platform::can::ReceiveOverruns(2), 3u);
    ASSERT_EQ(CAN_Reset(0, 2), CAN_OK);
    EXPECT_EQ(platform::can::ReceiveOverruns(2), 0u);
    ASSERT_EQ(CAN_Init(0, 2), CAN_OK);
    EXPECT_FALSE(Receive(2)) << "frames queued before the close are gone";
    EXPECT_EQ(platform::can::ReceiveOverruns(2), 0u);
    // The old filter would refuse this ID, since 0x200 >> 3 is 0x40 and not 0x20.
    Send(1, Message(0, 0x200, 0, {}));
    EXPECT_TRUE(Receive(2)) << "the old filter is gone too";
}

// Two pairs of ports, each with a sending and a receiving thread; each
// receiver's filter takes only its own sender's frames.
TEST_F(VirtualBusTest, TwoThreadPairsExchangeFramesInOrder) {
    // Inside this test the name hides the table of sample frames above.
    constexpr unsigned kFrames = 20000;
    constexpr unsigned kWindow = 1000;  // frames in flight, well below the queue
    Open({1, 2, 3, 4});
    // Standard IDs 0x100..0x107 to port 2, 0x200..0x207 to port 4; ports 1 and
    // 3 take only IDs 0..7, which nobody sends.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 2, 0x20, 0xFFFFFF00, CAN_BAUD_1M), CAN_OK);
    // Filter byte 0 is ID >> 3, so 0x40 selects 0x200 to 0x207. All four ports get the same rate
    // because a port set to another rate than the sender's would not hear it.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 4, 0x40, 0xFFFFFF00, CAN_BAUD_1M), CAN_OK);
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 1, 0x00, 0xFFFFFF00, CAN_BAUD_1M), CAN_OK);
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 3, 0x00, 0xFFFFFF00, CAN_BAUD_1M), CAN_OK);

    // Shared by the two threads of a pair. Only the receiver advances received, which the sender
    // reads to limit frames in flight; either thread may set failed, and that stops both.
    struct Pair {
        uint8_t from, to;
        uint32_t id;
        std::atomic<unsigned> received{0};
        std::atomic<bool> failed{false};
    };
    Pair pairs[2] = {{1, 2, 0x100}, {3, 4, 0x200}};
    // Three bytes are enough for the counter, as 20000 is 0x4E20.
    auto frame = [](const Pair& pair, unsigned n) {
        return Message(0, pair.id, 0, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)});
    };
    // The threads hold references to pairs and frame, so they must be joined before either goes
    // out of scope.
    std::vector<std::thread> threads;
    for (Pair& pair : pairs) {
        threads.emplace_back([&pair, &frame] {
            // With nothing received yet, the sender halts at n = 1000, since 1000 - 0 reaches the
            // window, and goes on once one frame is taken. While each frame arrives once, received
            // cannot pass n and the unsigned difference cannot wrap.
            for (unsigned n = 0; n < kFrames && !pair.failed; ++n) {
                while (n - pair.received.load() >= kWindow && !pair.failed) std::this_thread::yield();
                const CAN_Message message = frame(pair, n);
                if (CAN_SendMsg(0, pair.from, &message) != CAN_OK) pair.failed = true;
            }
        });
        threads.emplace_back([&pair, &frame] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (pair.received < kFrames && !pair.failed && std::chrono::steady_clock::now() < deadline) {
                CAN_Message message;
                // An empty queue fails at once instead of blocking, so the thread polls. Any other
                // receive error is retried the same way until the deadline.
                if (CAN_ReceiveMsg(0, pair.to, &message) != CAN_OK) {
                    std::this_thread::yield();
                    continue;
                }
                // Before the increment, received is the number of the frame expected next, so this
                // checks order as well as content. The increment then gives the sender room for
                // one more.
                if (!SameBytes(message, frame(pair, pair.received))) pair.failed = true;
                ++pair.received;
            }
            // Past the deadline: the sender, waiting for room, stops too.
            if (pair.received < kFrames) pair.failed = true;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Pair& pair : pairs) {
        EXPECT_FALSE(pair.failed) << "port " << int{pair.to};
        EXPECT_EQ(pair.received, kFrames) << "port " << int{pair.to};
        // Zero overruns show that the window kept the queue from filling, so no frame was dropped.
        EXPECT_EQ(platform::can::ReceiveOverruns(pair.to), 0u);
    }
    EXPECT_FALSE(Receive(1));
    EXPECT_FALSE(Receive(3));
}

bool Readable(int descriptor) {
    pollfd wait{descriptor, POLLIN, 0};
    return poll(&wait, 1, 0) == 1;
}

// A call on a port the parent opened, made in the child, with what it gives.
struct InheritedCall {
    const char* name;
    int (*call)();
    int result;
    DWORD error;
};

const InheritedCall kInheritedCalls[] = {
    {"CAN_SendMsg",
     [] {
         CAN_Message message = kFrames[1];
         return int{CAN_SendMsg(0, 1, &message)};
     },
     CAN_ERR_WRITE, ERROR_INVALID_HANDLE},
    {"CAN_ReceiveMsg",
     [] {
         CAN_Message message;
         return int{CAN_ReceiveMsg(0, 2, &message)};
     },
     CAN_ERR_READ, ERROR_INVALID_HANDLE},
    {"CAN_ConfigWithoutStructure", [] { return int{CAN_ConfigWithoutStructure(0, 2, 0, 0xFFFFFFFF, CAN_BAUD_250K)}; },
     CAN_ERR_BAUD, ERROR_INVALID_HANDLE},
    {"telmira_can_wait_descriptor", [] { return telmira_can_wait_descriptor(2); }, -1, ERROR_NOT_READY},
    {"telmira_can_receive_time",
     [] {
         timespec time;
         return telmira_can_receive_time(2, &time);
     },
     -1, ERROR_NOT_READY},
    {"telmira_can_frames_queued", [] { return telmira_can_frames_queued(2, nullptr); }, -1, ERROR_NOT_READY},
};

int InheritedCallsFail() {
    for (const InheritedCall& c : kInheritedCalls) {
        SetLastError(ERROR_SUCCESS);
        const int result = c.call();
        const DWORD error = GetLastError();
        if (result != c.result || error != c.error) {
            std::fprintf(stderr, "forked child: %s gave %d, error %u\n", c.name, result, static_cast<unsigned>(error));
            return 1;
        }
    }
    return 0;
}

// Port 1's frame reaches port 2 whole; 1 and 2 are the child's own.
int FrameCrossesFromPort1To2() {
    CAN_Message sent = kFrames[1];
    CHILD_REQUIRE(CAN_SendMsg(0, 1, &sent) == CAN_OK);
    CAN_Message received;
    CHILD_REQUIRE(CAN_ReceiveMsg(0, 2, &received) == CAN_OK && SameBytes(received, sent));
    return 0;
}

// Every call on an inherited port fails, its close succeeds, and the
// child's own ports work, hold nothing from before the fork and close; to
// a child of the child, they are inherited in turn.
int InheritedPortsChild() {
    CHILD_REQUIRE(InheritedCallsFail() == 0);
    CHILD_REQUIRE(CAN_Reset(0, 1) == CAN_OK && CAN_Reset(0, 2) == CAN_OK);
    CHILD_REQUIRE(CAN_Init(0, 1) == CAN_OK && CAN_Init(0, 2) == CAN_OK);
    CHILD_REQUIRE(FrameCrossesFromPort1To2() == 0);
    CAN_Message received;
    CHILD_REQUIRE(CAN_ReceiveMsg(0, 2, &received) == CAN_ERR_READ && GetLastError() == ERROR_NO_DATA);
    CHILD_REQUIRE(ExitOfForkedChild(InheritedCallsFail) == 0);
    CHILD_REQUIRE(CAN_Reset(0, 2) == CAN_OK);
    CHILD_REQUIRE(telmira_can_wait_descriptor(2) == -1 && GetLastError() == ERROR_NOT_READY);
    return 0;
}

// A device the child opened as its own has a wait descriptor of the
// child's: quiet until the child's own frame arrives, then readable.
int ChildWaitsOnItsOwnDevice() {
    CHILD_REQUIRE(CAN_Reset(0, 1) == CAN_OK && CAN_Reset(0, 2) == CAN_OK);
    CHILD_REQUIRE(CAN_Init(0, 1) == CAN_OK && CAN_Init(0, 2) == CAN_OK);
    const int descriptor = telmira_can_wait_descriptor(2);
    CHILD_REQUIRE(descriptor >= 0 && !Readable(descriptor));
    CAN_Message sent = kFrames[1];
    CHILD_REQUIRE(CAN_SendMsg(0, 1, &sent) == CAN_OK);
    CHILD_REQUIRE(Readable(descriptor));
    CAN_Message received;
    CHILD_REQUIRE(CAN_ReceiveMsg(0, 2, &received) == CAN_OK && SameBytes(received, sent));
    return 0;
}

// A child forked while another thread of its parent was in a request on a
// device: its own opens and closes of the devices still go through.
int ChildOpensItsOwnPorts() {
    CHILD_REQUIRE(CAN_Reset(0, 1) == CAN_OK && CAN_Reset(0, 2) == CAN_OK);
    CHILD_REQUIRE(CAN_Init(0, 1) == CAN_OK && CAN_Init(0, 2) == CAN_OK);
    CHILD_REQUIRE(FrameCrossesFromPort1To2() == 0);
    CHILD_REQUIRE(CAN_Reset(0, 1) == CAN_OK && CAN_Reset(0, 2) == CAN_OK);
    return 0;
}

std::atomic<bool> stopSending{false};  // ends the threads below

// Threads of their own, with nothing on the heap that a child could be
// found to lose.
void* SendUntilStopped(void*) {
    CAN_Message message = kFrames[0];
    while (!stopSending.load()) CAN_SendMsg(0, 1, &message);
    return nullptr;
}

TEST_F(VirtualBusTest, AChildForkedWhileAThreadSendsOpensAndClosesItsOwnPorts) {
    Open({1, 2});
    stopSending.store(false);
    pthread_t sender;
    ASSERT_EQ(pthread_create(&sender, nullptr, SendUntilStopped, nullptr), 0);
    int failed = 0;
    for (int child = 0; child < 50; ++child) failed += ExitOfForkedChild(ChildOpensItsOwnPorts) != 0;
    stopSending.store(true);
    pthread_join(sender, nullptr);
    EXPECT_EQ(failed, 0);
}

// The bus's lock, held at the fork by a thread of the parent in a call that
// needs no handle (the bus status, which a panel reads as it polls), is
// free in the child: the child's opens, sends and closes go through.
void* ReadBusStatusUntilStopped(void*) {
    struct telmira_can_bus_status status;
    while (!stopSending.load()) telmira_can_bus_status(1, &status);
    return nullptr;
}

TEST_F(VirtualBusTest, AChildForkedWhileAThreadReadsTheBusStatusOpensAndClosesItsOwnPorts) {
    Open({1, 2});
    stopSending.store(false);
    pthread_t reader;
    ASSERT_EQ(pthread_create(&reader, nullptr, ReadBusStatusUntilStopped, nullptr), 0);
    int failed = 0;
    for (int child = 0; child < 50 && failed == 0; ++child) failed += ExitOfForkedChild(ChildOpensItsOwnPorts) != 0;
    stopSending.store(true);
    pthread_join(reader, nullptr);
    EXPECT_EQ(failed, 0);
}

// The parent waited on its device before the fork, with nothing waiting.
TEST_F(VirtualBusTest, AForkedChildsOwnDeviceWakesTheChildsWaiter) {
    Open({1, 2});
    ASSERT_GE(telmira_can_wait_descriptor(2), 0);
    EXPECT_EQ(ExitOfForkedChild(ChildWaitsOnItsOwnDevice), 0);
}

// The parent's ports are not on the child's bus: a frame the child sends on
// a port of its own, alone on its bus, is never acknowledged.
int UnheardChild() {
    CHILD_REQUIRE(CAN_Reset(0, 1) == CAN_OK && CAN_Init(0, 1) == CAN_OK);
    CHILD_REQUIRE(CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, CAN_BAUD_500K) == CAN_OK);
    for (int frame = 0; frame < 16; ++frame) {
        CAN_Message sent = kFrames[0];
        CHILD_REQUIRE(CAN_SendMsg(0, 1, &sent) == CAN_OK);
    }
    struct telmira_can_bus_status status {};
    CHILD_REQUIRE(telmira_can_bus_status(1, &status) == 0);
    CHILD_REQUIRE(status.transmit_errors == 128 && status.state == TELMIRA_CAN_ERROR_PASSIVE);
    return 0;
}

TEST_F(VirtualBusTest, TheParentsPortsDoNotAcknowledgeAForkedChildsFrames) {
    Open({1, 2});
    EXPECT_EQ(ExitOfForkedChild(UnheardChild), 0);
    EXPECT_FALSE(Receive(2));
}

// The ports the parent opened stay the parent's alone: the frame that
// waited at the fork is read once, by the parent, and its descriptor still
// says so.
TEST_F(VirtualBusTest, AForkedChildUsesNoneOfItsParentsPortsAndOpensItsOwn) {
    Open({1, 2});
    Send(1, kFrames[0]);
    const int descriptor = telmira_can_wait_descriptor(2);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(ExitOfForkedChild(InheritedPortsChild), 0);
    EXPECT_TRUE(Readable(descriptor));
    const std::optional<CAN_Message> received = Receive(2);
    ASSERT_TRUE(received);
    EXPECT_TRUE(SameBytes(*received, kFrames[0]));
    EXPECT_FALSE(Receive(2));
    EXPECT_FALSE(Readable(descriptor));
    Send(2, kFrames[2]);
    EXPECT_TRUE(Receive(1));
}

}  // namespace
}  // namespace telmira::test
