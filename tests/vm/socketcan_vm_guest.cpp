// SPDX-License-Identifier: MIT
// Runs inside the test VM: the library on Linux CAN interfaces, with
// can-utils as the peer. vcan0 and vcan1 are virtual CAN interfaces; can0 and
// can1 are two emulated CAN controllers on one emulated bus.
//
// Modes: no argument runs the tests; "--peer" is the second process of the
// two-process exchange; "--open" opens ports 1, 1 and 2 and prints each
// result with the last error; "--board" uses the ports a board's fixture
// tree maps; "--as-nobody PROGRAM ARGUMENT..." runs a program without
// privileges.
#include <fcntl.h>
#include <libsocketcan.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "can_api.h"
#include "forked_child.h"
#include "guest_support.h"
#include "process_files.h"
#include "socketcan/socket_memory.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/can_driver.h"

namespace telmira::test {
namespace {

// Ports 1 and 2 share vcan0, so one can observe what the other sends; port 3 sits on vcan1, and
// ports 4 and 5 are the two ends of the emulated bus. CAN6: has no entry and therefore stays on
// the library's virtual bus, which PortsOnOneInterfaceHearEachOtherButNotThemselves relies on.
constexpr char kMapping[] = "CAN1:=vcan0,CAN2:=vcan0,CAN3:=vcan1,CAN4:=can0,CAN5:=can1,CAN7:=can0,CAN8:=vcan1";
// Used for both directions of the exchange. It is below 256, so the masked counter in Numbered
// never wraps and each frame of a direction has its own ID.
constexpr unsigned kExchangedFrames = 50;

// Standard error, caught into a file for the object's life.
class CaughtStandardError {
public:
    CaughtStandardError() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int file = open(kPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~CaughtStandardError() { Release(); }
    // What was written to it; standard error is the program's own again.
    std::string Release() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream caught(kPath);
        return std::string(std::istreambuf_iterator<char>(caught), {});
    }

private:
    static constexpr char kPath[] = "/tmp/caught-stderr";
    int saved_;
};

// First of the guest's tests, while can1 has never had a rate: the calls
// that make a controller's first rate and read a stopped one's state say
// nothing on the program's standard error.
TEST_F(SocketCanTest, ControllerCallsWriteNothingToStandardError) {
    CaughtStandardError caught;
    Open({5});
    struct telmira_can_bus_status status {};
    ASSERT_EQ(RunCommand("ip link set can1 down").status, 0);
    EXPECT_EQ(telmira_can_bus_status(5, &status), 0);
    EXPECT_EQ(status.state, TELMIRA_CAN_STOPPED);
    EXPECT_EQ(CAN_ConfigWithoutStructure(0, 5, 0, 0xFFFFFFFF, CAN_BAUD_250K), CAN_OK);
    EXPECT_EQ(telmira_can_bus_status(5, &status), 0);
    EXPECT_EQ(status.state, TELMIRA_CAN_ERROR_ACTIVE);
    EXPECT_EQ(caught.Release(), "");
}

// One frame in two notations, so the same table serves the receive test (text in, record out) and
// the send test (record in, text out).
struct TextFrame {
    const char* text;  // as cansend takes it and candump prints it
    CAN_Message message;
};

// The number of ID digits selects the format: three for standard, eight for extended, so 00000001#
// is an extended frame with ID 1. Hex digits must be upper case because the candump test compares
// the text literally. The rows cover both ID maxima, empty data, full data and remote frames.
const TextFrame kTextFrames[] = {
    {"123#DEADBEEF", Message(0, 0x123, 0, 4, {0xDE, 0xAD, 0xBE, 0xEF})},
    {"7FF#0102030405060708", Message(0, 0x7FF, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8})},
    {"000#", Message(0, 0x000, 0, 0, {})},
    {"12345678#11", Message(1, 0x12345678, 0, 1, {0x11})},
    {"1FFFFFFF#FFFFFFFFFFFFFFFF", Message(1, 0x1FFFFFFF, 0, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    {"00000001#", Message(1, 0x1, 0, 0, {})},
    {"456#R", Message(0, 0x456, 1, 0, {})},
    {"0000ABCD#R", Message(1, 0xABCD, 1, 0, {})},
};

TEST_F(SocketCanTest, CansendFramesArriveByteExact) {
    Open({1});
    for (const TextFrame& frame : kTextFrames) {
        Cansend("vcan0", frame.text);
        const std::optional<CAN_Message> received = ReceiveWithin(1);
        ASSERT_TRUE(received) << frame.text;
        EXPECT_EQ(Hex(*received), Hex(frame.message)) << frame.text;
    }
    // With the whole table consumed, one more frame here would mean a duplicate or a stray.
    EXPECT_FALSE(ReceiveWithin(1, std::chrono::milliseconds(50)));
}

TEST_F(SocketCanTest, SentFramesAppearInCandumpExactly) {
    Open({1});
    // Created before the first Send, since candump cannot show frames that went out before it was
    // listening.
    Candump candump(std::size(kTextFrames));
    for (const TextFrame& frame : kTextFrames) Send(1, frame.message);
    const std::vector<std::string> dumped = candump.Frames();
    ASSERT_EQ(dumped.size(), std::size(kTextFrames));
    for (size_t i = 0; i < dumped.size(); ++i) EXPECT_EQ(dumped[i], kTextFrames[i].text);
}

TEST_F(SocketCanTest, PlainArgumentFormsOnTheInterface) {
    Open({1});
    Candump candump(1);
    const uint8_t data[8] = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 0};
    ASSERT_EQ(CAN_SendMsgWithOutStruct(0, 1, 1, 0x18FF00AA, 0, 3, data), CAN_OK);
    const std::vector<std::string> dumped = candump.Frames();
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(dumped[0], "18FF00AA#CAFEBA");

    Cansend("vcan0", "0CF00400#A1B2");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    PlainReceive received;
    while ((received = ReceivePlain(0, 1)).result != CAN_OK && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(received.result, CAN_OK);
    EXPECT_EQ(Hex(received.message), Hex(Message(1, 0x0CF00400, 0, 2, {0xA1, 0xB2})));
}

TEST_F(SocketCanTest, FiltersDropWhatTheyMust) {
    Open({1});
    // 123#DEAD exactly: ID bits 10..3 = 0x24, ID bits 2..0 with RTR = 0x60, data DE AD.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 1, 0xADDE6024, 0, CAN_BAUD_500K), CAN_OK);
    // A mask of 0 compares every bit. 123#DEAE differs in the second data byte, 124 and 523 in the
    // ID, 123#R in the RTR bit, and 00000123 is extended, so its ID bits fall elsewhere in the
    // code. Only 123#DEAD and the shorter 123#DE remain, in that order.
    for (const char* frame : {"123#DEAE", "124#DEAD", "123#R", "123#DEAD", "00000123#DEAD", "123#DE", "523#DEAD"}) {
        Cansend("vcan0", frame);
    }
    std::optional<CAN_Message> received = ReceiveWithin(1);
    ASSERT_TRUE(received);
    EXPECT_EQ(Hex(*received), Hex(Message(0, 0x123, 0, 2, {0xDE, 0xAD})));
    received = ReceiveWithin(1);
    ASSERT_TRUE(received) << "one data byte: byte 1 is not compared";
    EXPECT_EQ(Hex(*received), Hex(Message(0, 0x123, 0, 1, {0xDE})));
    EXPECT_FALSE(ReceiveWithin(1, std::chrono::milliseconds(50)));

    // Extended IDs 0x1ABCDEE0 to 0x1ABCDEFF, data frames only.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 1, 0x80F7E6D5, 0xF8000000, CAN_BAUD_500K), CAN_OK);
    for (const char* frame : {"1ABCDEDF#01", "1ABCDEE0#02", "1ABCDEFF#R", "1ABCDF00#04", "1ABCDEFF#05", "7FF#06"}) {
        Cansend("vcan0", frame);
    }
    // 1ABCDEDF and 1ABCDF00 lie just outside the range, 1ABCDEFF#R fails on RTR and 7FF is
    // standard. The data byte tells which of the frames came through.
    for (uint8_t expected : {0x02, 0x05}) {
        received = ReceiveWithin(1);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->Data[0], expected);
    }
    EXPECT_FALSE(ReceiveWithin(1, std::chrono::milliseconds(50)));
}

TEST_F(SocketCanTest, PortsOnOneInterfaceHearEachOtherButNotThemselves) {
    Open({1, 2, 3, 6});
    const CAN_Message frame = Message(0, 0x321, 0, 3, {1, 2, 3});
    Send(1, frame);
    // Receiving on port 2 first shows that the frame has crossed vcan0, so the silence checked
    // afterwards on the other ports is not simply a frame still to be sent.
    const std::optional<CAN_Message> received = ReceiveWithin(2);
    ASSERT_TRUE(received);
    EXPECT_EQ(Hex(*received), Hex(frame));
    EXPECT_FALSE(ReceiveWithin(1, std::chrono::milliseconds(50))) << "not the sender";
    EXPECT_FALSE(ReceiveWithin(3, std::chrono::milliseconds(50))) << "vcan1 is another bus";
    EXPECT_FALSE(ReceiveWithin(6, std::chrono::milliseconds(50))) << "CAN6: is on the virtual bus";
}

// Puts the counter into both the ID and the first data byte, so a lost, repeated or reordered
// frame shows up as a mismatch. For example, base 0x200 and n = 5 give ID 0x205 with data 05 5A.
CAN_Message Numbered(uint32_t base, unsigned n) { return Message(0, base + (n & 0xFF), 0, 2, {uint8_t(n), 0x5A}); }

TEST_F(SocketCanTest, TwoProcessesExchangeFramesOverVcan0) {
    Open({1});
    // Port 1 must be open before the peer starts, because the peer sends as soon as its own port
    // is ready. The peer inherits the device mapping through the environment that main set.
    FILE* peer = popen((g_self + " --peer 2>&1").c_str(), "r");
    ASSERT_NE(peer, nullptr);
    for (unsigned n = 0; n < kExchangedFrames; ++n) {
        // The long limit also covers the start of the peer process, which happens before its first
        // frame.
        const std::optional<CAN_Message> received = ReceiveWithin(1, std::chrono::seconds(10));
        ASSERT_TRUE(received) << n;
        EXPECT_EQ(Hex(*received), Hex(Numbered(0x200, n))) << n;
    }
    // Replies start after all of the peer's frames have arrived. By then the peer's port is
    // certainly open, so no reply can go out too early for it.
    for (unsigned n = 0; n < kExchangedFrames; ++n) Send(1, Numbered(0x300, n));
    char line[256] = {};
    const bool said = std::fgets(line, sizeof line, peer) != nullptr;
    const int status = pclose(peer);
    EXPECT_TRUE(said);
    EXPECT_STREQ(line, "peer received every frame\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The other half of TwoProcessesExchangeFramesOverVcan0: sends the 0x200 series on port 2, then
// expects the 0x300 series in order. The parent checks both the printed line and the exit status,
// so the final text must stay identical to the one compared there.
int Peer() {
    if (CAN_Init(0, 2) != CAN_OK || CAN_ConfigWithoutStructure(0, 2, 0, 0xFFFFFFFF, CAN_BAUD_500K) != CAN_OK) {
        std::printf("peer cannot open CAN2:\n");
        return 1;
    }
    for (unsigned n = 0; n < kExchangedFrames; ++n) {
        const CAN_Message message = Numbered(0x200, n);
        if (CAN_SendMsg(0, 2, &message) != CAN_OK) return 1;
    }
    for (unsigned n = 0; n < kExchangedFrames; ++n) {
        const std::optional<CAN_Message> received = ReceiveWithin(2, std::chrono::seconds(10));
        if (!received || Hex(*received) != Hex(Numbered(0x300, n))) {
            std::printf("peer: reply %u missing or wrong\n", n);
            return 1;
        }
    }
    std::printf("peer received every frame\n");
    return 0;
}

TEST_F(SocketCanTest, ErrorFramesAreNotDelivered) {
    Open({1});
    Cansend("vcan0", "20000004#0000000000000000");  // CAN_ERR_FLAG | CAN_ERR_CRTL
    // A normal frame sent after the error frame. If the error frame were delivered it would be
    // received first, so getting 0x111 shows it was dropped and not merely late.
    Cansend("vcan0", "111#01");
    const std::optional<CAN_Message> received = ReceiveWithin(1);
    ASSERT_TRUE(received);
    EXPECT_EQ(uint32_t{received->ID}, 0x111u);
    EXPECT_FALSE(ReceiveWithin(1, std::chrono::milliseconds(50)));
}

TEST_F(SocketCanTest, EmptySocketFailsAtOnceAndLeavesTheRecord) {
    Open({1});
    CAN_Message record;
    // A known fill pattern makes a write into the record visible when it is compared after the
    // failed call.
    std::memset(&record, 0xA5, sizeof record);
    const std::string before = Hex(record);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CAN_ReceiveMsg(0, 1, &record), CAN_ERR_READ);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "never waits";
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_EQ(Hex(record), before);
}

TEST_F(SocketCanTest, InvalidRecordNeverReachesTheInterface) {
    Open({1, 2});
    // 0x800 is one above the largest standard ID, 0x7FF.
    CAN_Message bad = Message(0, 0x800, 0, 1, {1});
    EXPECT_EQ(CAN_SendMsg(0, 1, &bad), CAN_ERR_WRITE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A valid extended ID this time, so the DLC of 9, one over the maximum of 8, is the reason for
    // the refusal.
    bad = Message(1, 0x100, 0, 9, {});
    EXPECT_EQ(CAN_SendMsg(0, 1, &bad), CAN_ERR_WRITE);
    // Port 2 shares vcan0 with port 1 and would hear either record if it had been sent.
    EXPECT_FALSE(ReceiveWithin(2, std::chrono::milliseconds(50)));
}

TEST_F(SocketCanTest, WriteOnAnInterfaceThatIsDownFails) {
    Open({3});
    ASSERT_EQ(RunCommand("ip link set vcan1 down").status, 0);
    const CAN_Message frame = Message(0, 0x100, 0, 0, {});
    // The checks while the link is down are EXPECTs, so a failure still reaches the command that
    // brings vcan1 up again for later tests.
    EXPECT_EQ(CAN_SendMsg(0, 3, &frame), CAN_ERR_WRITE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    ASSERT_EQ(RunCommand("ip link set vcan1 up").status, 0);
    // The port was not reopened: the same one must work again once the link is back.
    EXPECT_EQ(CAN_SendMsg(0, 3, &frame), CAN_OK);
}

TEST_F(SocketCanTest, VcanTakesEveryRateAsItIs) {
    Open({1});
    // A virtual interface has no bit timing to set, so these codes are accepted without a change
    // to the link. Code 0 below is rejected as an invalid parameter even here.
    for (unsigned code : {1, 2, 3, 4, 5, 255}) {
        EXPECT_EQ(CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, static_cast<uint8_t>(code)), CAN_OK) << code;
    }
    EXPECT_EQ(CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, 0), CAN_ERR_BAUD);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SocketCanTest, ControllerRateIsSetThroughTheKernel) {
    // Both controllers need the same rate, or frames could not pass between them.
    Open({4, 5}, CAN_BAUD_500K);
    EXPECT_EQ(KernelBitRate("can0"), 500000u);
    EXPECT_EQ(KernelBitRate("can1"), 500000u);
    EXPECT_TRUE(IsUp("can0"));
    const CAN_Message frame = Message(1, 0x0ABCDEF1, 0, 8, {8, 7, 6, 5, 4, 3, 2, 1});
    Send(4, frame);
    const std::optional<CAN_Message> received = ReceiveWithin(5, std::chrono::seconds(2));
    ASSERT_TRUE(received) << "over the emulated bus";
    EXPECT_EQ(Hex(*received), Hex(frame));

    // Linux refuses a new bit rate while a CAN interface is up, so the change involves stopping
    // can0 and starting it again. Only can0 moves to 250 kbit/s, so no frames are exchanged after
    // this point.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 4, 0, 0xFFFFFFFF, CAN_BAUD_250K), CAN_OK);
    EXPECT_EQ(KernelBitRate("can0"), 250000u);
    EXPECT_TRUE(IsUp("can0")) << "started again";
}

// A process without the right to change links: the kernel refuses a new rate
// and the reason reaches the last error; the rate already set needs no right.
// What `body` finds in a forked child that runs as nobody, passed back
// through a pipe; nothing when the pipe or the child fails. The child is
// made dumpable again, so that /proc/self/fd stays its own to read; a body
// leaves `found` as it is when a step fails.
template <typename Result, typename Body>
std::optional<Result> AsNobody(Body body) {
    int channel[2];
    if (pipe(channel) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        Result found;
        if (setuid(65534) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0) body(found);
        _exit(write(channel[1], &found, sizeof found) == sizeof found ? 0 : 1);
    }
    close(channel[1]);
    Result found;
    const bool whole = child > 0 && read(channel[0], &found, sizeof found) == static_cast<ssize_t>(sizeof found);
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return whole ? std::optional<Result>(found) : std::nullopt;
}

TEST_F(SocketCanTest, RateTheKernelRefusesGivesBaudError) {
    Open({4}, CAN_BAUD_250K);
    ASSERT_EQ(CAN_Reset(0, 4), CAN_OK);
    struct Unprivileged {
        int32_t newRate = -1;
        DWORD newRateError = 0;
        int32_t sameRate = -1;
    };
    const std::optional<Unprivileged> unprivileged = AsNobody<Unprivileged>([](Unprivileged& found) {
        if (CAN_Init(0, 4) != CAN_OK) return;
        found.newRate = CAN_ConfigWithoutStructure(0, 4, 0, 0xFFFFFFFF, CAN_BAUD_125K);
        found.newRateError = GetLastError();
        found.sameRate = CAN_ConfigWithoutStructure(0, 4, 0, 0xFFFFFFFF, CAN_BAUD_250K);
    });
    ASSERT_TRUE(unprivileged);
    EXPECT_EQ(unprivileged->newRate, CAN_ERR_BAUD);
    EXPECT_EQ(unprivileged->newRateError, ERROR_ACCESS_DENIED);
    EXPECT_EQ(unprivileged->sameRate, CAN_OK);
    EXPECT_EQ(KernelBitRate("can0"), 250000u);
    EXPECT_TRUE(IsUp("can0"));
}

// More frames than the socket's own buffer holds wait in the port's queue.
void BurstArrivesWhole() {
    constexpr unsigned kSent = 3000;
    for (unsigned n = 0; n < kSent; ++n) {
        const CAN_Message frame = Message(1, n, 0, 2, {uint8_t(n), uint8_t(n >> 8)});
        ASSERT_EQ(CAN_SendMsg(0, 2, &frame), CAN_OK) << n << ": last error " << GetLastError();
    }
    for (unsigned n = 0; n < kSent; ++n) {
        const std::optional<CAN_Message> frame = ReceiveWithin(1, std::chrono::seconds(10));
        ASSERT_TRUE(frame) << n;
        ASSERT_EQ(uint32_t{frame->ID}, n) << "every frame, in order";
    }
    EXPECT_EQ(platform::can::ReceiveOverruns(1), 0u);
}

TEST_F(SocketCanTest, BurstBeyondTheSocketBufferWaitsWhole) {
    Open({1, 2});
    BurstArrivesWhole();
}

// The receive buffer of each CAN socket this process holds, in bytes.
std::vector<int> CanSocketBuffers() {
    std::vector<int> sizes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int domain = 0, size = 0;
        socklen_t length = sizeof domain;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_CAN) continue;
        length = sizeof size;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0) sizes.push_back(size);
    }
    return sizes;
}

// The guest test runs with CAP_NET_ADMIN, so the device's socket gets past
// rmem_max: a whole queue's worth at the kernel's charge of about 768 bytes
// a frame, whatever the receive thread's share of the processor.
TEST_F(SocketCanTest, ADevicesSocketHoldsAWholeReceiveQueue) {
    Open({1});
    const std::vector<int> sizes = CanSocketBuffers();
    ASSERT_EQ(sizes.size(), 1u) << "the device's socket alone";
    EXPECT_GE(sizes[0] / 768, static_cast<int>(platform::can::kReceiveQueueFrames));
}

unsigned RmemMax() {
    std::ifstream file("/proc/sys/net/core/rmem_max");
    unsigned value = 0;
    file >> value;
    return value;
}

// Privileged (the guest test has CAP_NET_ADMIN): each size, beyond rmem_max
// and below the size the device opens with too, as the kernel doubles it.
TEST_F(SocketCanTest, TheReceiveBufferCallSetsTheSocketToTheSizeDoubled) {
    const unsigned rmemMax = RmemMax();
    ASSERT_GT(rmemMax, 0u);
    Open({1});
    for (unsigned bytes : {4 * rmemMax, 65536u, 16777216u}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(telmira_can_set_receive_buffer(1, bytes), static_cast<int>(2 * bytes));
        EXPECT_EQ(CanSocketBuffers(), std::vector<int>{static_cast<int>(2 * bytes)}) << "the device's socket";
    }
    Open({2});
    const CAN_Message frame = Message(0, 0x2C1, 0, 1, {0xC1});
    Send(2, frame);
    const std::optional<CAN_Message> received = ReceiveWithin(1);
    ASSERT_TRUE(received) << "the device goes on receiving";
    EXPECT_EQ(Hex(*received), Hex(frame));
}

// Without CAP_NET_ADMIN the kernel caps the size at rmem_max, and a size
// within it is taken whole.
TEST_F(SocketCanTest, TheReceiveBufferCallIsCappedByRmemMaxUnprivileged) {
    const unsigned rmemMax = RmemMax();
    ASSERT_GT(rmemMax, 65536u);
    struct Unprivileged {
        int beyond = -1, beyondSocket = -1, within = -1, withinSocket = -1;
    };
    const std::optional<Unprivileged> unprivileged = AsNobody<Unprivileged>([rmemMax](Unprivileged& found) {
        if (CAN_Init(0, 1) != CAN_OK) return;
        found.beyond = telmira_can_set_receive_buffer(1, 4 * rmemMax);
        const std::vector<int> beyond = CanSocketBuffers();
        found.beyondSocket = beyond.size() == 1 ? beyond[0] : -1;
        found.within = telmira_can_set_receive_buffer(1, 65536);
        const std::vector<int> within = CanSocketBuffers();
        found.withinSocket = within.size() == 1 ? within[0] : -1;
    });
    ASSERT_TRUE(unprivileged);
    EXPECT_EQ(unprivileged->beyond, static_cast<int>(2 * rmemMax));
    EXPECT_EQ(unprivileged->beyondSocket, static_cast<int>(2 * rmemMax));
    EXPECT_EQ(unprivileged->within, 2 * 65536);
    EXPECT_EQ(unprivileged->withinSocket, 2 * 65536);
}

// telmira-candump -r: nothing said where the size is had, the cap said
// for the device where it is not, even by a byte (what the kernel holds
// being still more than the size asked).
TEST_F(SocketCanTest, CandumpsReceiveBufferSaysOnlyACap) {
    const unsigned rmemMax = RmemMax();
    const std::string beyond = std::to_string(rmemMax + 1);
    const std::string dump = "/bin/telmira-candump -T 200 -r " + beyond + " vcan0 2>&1 >/dev/null";
    const Command privileged = RunCommand(dump);
    EXPECT_EQ(privileged.status, 0);
    EXPECT_EQ(privileged.output, "vcan0: 0 frames dropped\n");
    const Command capped = RunCommand(g_self + " --as-nobody " + dump);
    EXPECT_EQ(capped.status, 0);
    EXPECT_EQ(capped.output, "telmira-candump: vcan0: the receive buffer holds " + std::to_string(2 * rmemMax) +
                                 " bytes, not " + std::to_string(2 * (rmemMax + 1)) +
                                 ": capped by net.core.rmem_max\nvcan0: 0 frames dropped\n");
}

// A port of another interface opened, configured and closed first changes
// nothing for the bursts after it.
TEST_F(SocketCanTest, BurstAfterAnotherInterfacesPortWaitsWhole) {
    Open({3});
    ASSERT_EQ(CAN_Reset(0, 3), CAN_OK);
    Open({1, 2});
    for (int burst = 0; burst < 3 && !HasFatalFailure(); ++burst) {
        SCOPED_TRACE(burst);
        BurstArrivesWhole();
    }
}

// The next frame on the port, waiting on its descriptor; nothing on a
// failure or a hang.
std::optional<CAN_Message> ReceiveWaiting(uint8_t port) {
    CAN_Message message;
    while (CAN_ReceiveMsg(0, port, &message) != CAN_OK) {
        if (GetLastError() != ERROR_NO_DATA) return std::nullopt;
        pollfd wait{telmira_can_wait_descriptor(port), POLLIN, 0};
        if (poll(&wait, 1, 30000) != 1) return std::nullopt;
    }
    return message;
}

// Used as standard IDs 0 to 199 by parent and child alike, so both loops must keep the same count.
constexpr unsigned kForkFrames = 200;

// Number of sockets open in the calling process. The parent takes it before the fork and the child
// compares its own count against it.
int Sockets() {
    return DescriptorsWhere([](const struct stat& status) { return S_ISSOCK(status.st_mode); });
}

// In a forked child (a daemon's case): the child holds none of the
// parent's `parentSockets` sockets of its two ports, each call on them
// fails and their close stops nothing of the parent's; a port of the
// child's own gets every frame.
int ChildOfAPortsOpener(int ready, int parentSockets) {
    // fork copies all descriptors, so a count lower by two shows that the sockets of ports 1 and 2
    // were closed in the child.
    CHILD_REQUIRE(Sockets() == parentSockets - 2);
    CAN_Message message;
    CHILD_REQUIRE(CAN_ReceiveMsg(0, 1, &message) == CAN_ERR_READ && GetLastError() == ERROR_INVALID_HANDLE);
    CHILD_REQUIRE(telmira_can_wait_descriptor(1) == -1 && GetLastError() == ERROR_NOT_READY);
    CHILD_REQUIRE(CAN_Reset(0, 1) == CAN_OK && CAN_Reset(0, 2) == CAN_OK);
    CHILD_REQUIRE(CAN_Init(0, 1) == CAN_OK);
    // Tells the parent to start sending. It must follow CAN_Init, or the first frames could pass
    // before the child's port exists.
    CHILD_REQUIRE(write(ready, "r", 1) == 1);
    for (unsigned n = 0; n < kForkFrames; ++n) {
        const std::optional<CAN_Message> frame = ReceiveWaiting(1);
        CHILD_REQUIRE(frame && frame->ID == n);
    }
    return 0;
}

TEST_F(SocketCanTest, AForkedChildsCloseLeavesTheParentsPortReceiving) {
    Open({1, 2});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const int sockets = Sockets();
    ForkedChild child([&] { return ChildOfAPortsOpener(ready[1], sockets); });
    close(ready[1]);  // a child that ends early is seen at once
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    // poll also reports a closed pipe, so only a byte actually read counts as ready; a child that
    // exited early gives a read of 0.
    const bool childReady = poll(&wait, 1, 30000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    // Port 2 sends once, and both the parent's port 1 and the child's own port 1 must get each
    // frame. Both loops are skipped when the child never became ready, so the test goes on to
    // collect its exit status.
    for (unsigned n = 0; childReady && n < kForkFrames; ++n) Send(2, Message(0, n, 0, 0, {}));
    for (unsigned n = 0; childReady && n < kForkFrames; ++n) {
        const std::optional<CAN_Message> frame = ReceiveWaiting(1);
        ASSERT_TRUE(frame) << n;
        EXPECT_EQ(uint32_t{frame->ID}, n);
    }
    EXPECT_FALSE(ReceiveWithin(1, std::chrono::milliseconds(50))) << "no frame twice";
    EXPECT_EQ(platform::can::ReceiveOverruns(1), 0u);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(childReady);
}

// The example program with the README's mapping, when it is in the VM.
TEST(Example, SendsAndReceivesOverVcan0) {
    if (access("/bin/can_send_receive", X_OK) != 0) GTEST_SKIP() << "no example program";
    // Started before the example runs, giving a second view of the frame besides the program's own
    // output.
    Candump candump(1);
    const Command example = RunCommand("TELMIRA_CAN_DEVICES='CAN1:=vcan0,CAN2:=vcan0' can_send_receive 2>&1");
    EXPECT_EQ(example.status, 0);
    EXPECT_EQ(example.output, "123#DEADBEEF\n");
    EXPECT_EQ(candump.Frames(), std::vector<std::string>{"123#DEADBEEF"});
}

struct OpenReport {
    std::string results;  // "result last-error" per open
    std::string errors;   // standard error
};

// Runs this program with --open in a fresh process, so each setting is read and reported from a
// clean start. Standard error goes to a file to keep it apart from the results, and the
// redirection empties that file on each run. The setting is placed in single quotes and so must
// not contain one.
OpenReport OpenWithSetting(const std::string& setting) {
    const Command run = RunCommand("TELMIRA_CAN_DEVICES='" + setting + "' " + g_self + " --open 2>/tmp/open-errors");
    std::ifstream errors("/tmp/open-errors");
    return {run.output, std::string(std::istreambuf_iterator<char>(errors), {})};
}

int OpenPorts() {
    // Port 1 is opened twice to show whether a failure is reported again, and port 2 to show
    // whether an entry for port 1 affects other ports.
    for (uint8_t port : {1, 1, 2}) {
        const int32_t result = CAN_Init(0, port);
        // The last error is meaningful only after a failure, so success prints a fixed 0.
        std::printf("%d %u\n", result, result == CAN_OK ? 0u : GetLastError());
    }
    return 0;
}

// Counts newline characters, so a last line without one is not included.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(DeviceSetting, UnknownInterfaceFailsTheOpenAndIsReportedOnce) {
    const OpenReport report = OpenWithSetting("CAN1:=vcan9");
    EXPECT_EQ(report.results, "4 55\n4 55\n0 0\n") << "CAN2: stays on the virtual bus";
    // An exact comparison, so a second report from the repeated open of port 1 would fail here.
    EXPECT_EQ(report.errors, "TELMIRA_CAN_DEVICES: CAN1: (vcan9): no such interface\n");
}

TEST(DeviceSetting, InterfaceThatIsNotCanFailsTheOpen) {
    // The loopback interface exists, which separates this case from the unknown name above.
    const OpenReport report = OpenWithSetting("CAN1:=lo");
    EXPECT_EQ(report.results, "4 55\n4 55\n0 0\n");
    EXPECT_EQ(report.errors, "TELMIRA_CAN_DEVICES: CAN1: (lo): not a CAN interface\n");
}

TEST(DeviceSetting, MalformedSettingFailsEveryOpenAndIsReportedOnce) {
    // The entry for CAN1: is valid by itself, but one bad entry rejects the whole setting: ports 1
    // and 2 both fail, unlike the unknown interface, which affects its own port alone.
    const OpenReport report = OpenWithSetting("CAN1:=vcan0,CAN9:=vcan0");
    EXPECT_EQ(report.results, "4 1200\n4 1200\n4 1200\n");
    EXPECT_EQ(Lines(report.errors), 1) << report.errors;
    EXPECT_NE(report.errors.find("\"CAN9:\" is not one of CAN1: to CAN8:"), std::string::npos) << report.errors;
}

TEST(DeviceSetting, NameOverTheInterfaceNameLimitIsMalformed) {
    // The name has 16 characters; Linux allows 15 plus the terminating null. Port 1, which the
    // setting does not mention, fails as well.
    const OpenReport report = OpenWithSetting("CAN2:=abcdefghijklmnop");
    EXPECT_EQ(report.results, "4 1200\n4 1200\n4 1200\n");
    EXPECT_EQ(Lines(report.errors), 1) << report.errors;
}

// A fixture PCI tree holding one board whose folder lists the emulated
// controllers' own interface folders under net/.
void MakeBoardFixture(const std::string& root) {
    const std::string board = root + "/bus/pci/devices/0000:00:05.0";
    ASSERT_EQ(RunCommand("mkdir -p " + board + "/net && ln -sfn /sys/class/net/can0 " + board +
                         "/net/can0 && ln -sfn /sys/class/net/can1 " + board +
                         "/net/can1 && printf '\\265\\020\\060\\220' > " + board + "/config")
                  .status,
              0);
}

// With no setting, the board's ports are its channels: CAN1: on can0 and
// CAN2: on can1, which hear each other over the emulated bus.
int BoardPorts() {
    char mapping[16] = {};
    if (telmira_can_mapping_origin(1) != TELMIRA_CAN_BY_BOARD ||
        telmira_can_mapping_origin(3) != TELMIRA_CAN_VIRTUAL_BUS ||
        telmira_can_device_mapping(1, mapping, sizeof mapping) < 0 || std::string(mapping) != "can0" ||
        telmira_can_device_mapping(2, mapping, sizeof mapping) < 0 || std::string(mapping) != "can1") {
        std::printf("board ports: mapping %s\n", mapping);
        return 1;
    }
    for (uint8_t port : {1, 2}) {
        if (CAN_Init(0, port) != CAN_OK ||
            CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_500K) != CAN_OK) {
            std::printf("board ports: CAN%u: cannot open: %u\n", unsigned{port}, GetLastError());
            return 1;
        }
    }
    const CAN_Message frame = Message(0, 0x2B0, 0, 1, {0xB0});
    const bool sent = CAN_SendMsg(0, 1, &frame) == CAN_OK;
    const std::optional<CAN_Message> received = ReceiveWithin(2, std::chrono::seconds(5));
    std::printf(sent && received && Hex(*received) == Hex(frame) ? "board ports: ok\n" : "board ports: no frame\n");
    return 0;
}

TEST(BoardMapping, ABoardsPortsAreItsChannelsInterfacesWithoutASetting) {
    MakeBoardFixture("/tmp/pci-fixture");
    const Command run =
        RunCommand("env -u TELMIRA_CAN_DEVICES TELMIRA_PCI_ROOT=/tmp/pci-fixture " + g_self + " --board 2>&1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "board ports: ok\n");
}

int AsNobody(char** command) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 125;
    execv(command[0], command);
    return 127;
}

}  // namespace
}  // namespace telmira::test

int main(int argc, char** argv) {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) telmira::test::g_self = self;
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return telmira::test::Peer();
    if (argc > 1 && std::strcmp(argv[1], "--open") == 0) return telmira::test::OpenPorts();
    if (argc > 1 && std::strcmp(argv[1], "--board") == 0) return telmira::test::BoardPorts();
    if (argc > 2 && std::strcmp(argv[1], "--as-nobody") == 0) return telmira::test::AsNobody(argv + 2);
    setenv(telmira::platform::can::kDeviceMappingVariable, telmira::test::kMapping, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
