// SPDX-License-Identifier: MIT
// The guest's tests of ports on Linux CAN interfaces under load, against
// candump's log of the same traffic: floods into ports read only afterwards,
// refused traffic, two processes exchanging frames, the wait descriptor,
// receive times and bus states, and the faults of interfaces that restart
// or change names under an open port.
#include <linux/can.h>
#include <linux/can/raw.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "guest_support.h"
#include "socketcan/socket_memory.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/can_driver.h"

namespace telmira::test {
namespace {

using Clock = std::chrono::steady_clock;

// A frame as candump -L prints it: "123#DEADBEEF", "12345678#", "456#R".
std::string Text(const CAN_Message& message) {
    char text[64];
    int length = std::snprintf(text, sizeof text, message.Mode == 1 ? "%08X#" : "%03X#", unsigned{message.ID});
    if (message.RTR == 1) return std::string(text) + "R";
    for (unsigned i = 0; i < message.DLC && i < 8; ++i) {
        length += std::snprintf(text + length, sizeof text - length, "%02X", message.Data[i]);
    }
    return text;
}

// candump -L with the large receive buffer that makes it a trustworthy
// reference, and -d to report its own drops; it ends 3 s after the last frame.
class CandumpLog {
public:
    explicit CandumpLog(const std::string& interface) {
        const int before = Listeners(interface);
        dump_ = std::thread(
            [interface] { RunCommand("candump -L -r 16777216 -d -T 3000 " + interface + " > /tmp/candump.log 2>&1"); });
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Listeners(interface) == before && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~CandumpLog() {
        if (dump_.joinable()) dump_.join();
    }

    // Once candump has ended: its lines, "(seconds.microseconds) vcan0
    // 123#DEADBEEF"; a drop report fails the test.
    std::vector<std::string> Lines() {
        dump_.join();
        std::vector<std::string> lines;
        std::ifstream log("/tmp/candump.log");
        for (std::string line; std::getline(log, line);) {
            EXPECT_EQ(line.find("DROP"), std::string::npos) << "candump itself dropped: " << line;
            lines.push_back(line);
        }
        return lines;
    }

    // The frames it logged.
    std::vector<std::string> Frames() {
        std::vector<std::string> frames;
        for (const std::string& line : Lines()) frames.push_back(line.substr(line.rfind(' ') + 1));
        return frames;
    }

private:
    std::thread dump_;
};

// Every frame the port will deliver: read until received plus dropped
// reaches `expected` (or a generous deadline passes, which only a lost,
// uncounted frame can cause).
std::vector<std::string> DrainUntil(uint8_t port, size_t expected) {
    std::vector<std::string> received;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (received.size() + platform::can::ReceiveOverruns(port) < expected && Clock::now() < deadline) {
        CAN_Message message;
        if (CAN_ReceiveMsg(0, port, &message) == CAN_OK)
            received.push_back(Text(message));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return received;
}

// `part` is `whole` with gaps only: same order, no duplicates, byte-exact.
bool IsGappedCopy(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    auto next = whole.begin();
    for (const std::string& frame : part) {
        next = std::find(next, whole.end(), frame);
        if (next == whole.end()) return false;
        ++next;
    }
    return true;
}

// A raw socket on an interface with a receive buffer as the driver asks
// for it, or one of its own (a sender's).
class RawSocket {
public:
    RawSocket(const char* interface, bool driversBuffer) : fd_(socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW)) {
        if (fd_ < 0) return;
        if (driversBuffer) platform::can::AskForReceiveBuffer(fd_);
        sockaddr_can address{};
        address.can_family = AF_CAN;
        address.can_ifindex = static_cast<int>(if_nametoindex(interface));
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawSocket() {
        if (fd_ >= 0) close(fd_);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    int fd() const { return fd_; }
    // Reads what the socket holds; how many frames.
    unsigned Drain() {
        can_frame frame;
        unsigned count = 0;
        while (recv(fd_, &frame, sizeof frame, MSG_DONTWAIT) == sizeof frame) ++count;
        return count;
    }
    // The frames the kernel dropped for want of room in its buffer.
    uint64_t Drops() const {
        std::array<uint32_t, SK_MEMINFO_VARS> memory{};
        socklen_t size = sizeof memory;
        return getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory.data(), &size) == 0 ? memory[SK_MEMINFO_DROPS] : 0;
    }

private:
    int fd_;
};

class ReceiveLoadTest : public SocketCanTest {};

// Well below the ~550 frames a socket's default receive buffer holds.
constexpr size_t kFramesTheSocketHolds = 256;

TEST_F(ReceiveLoadTest, FloodIntoLateReadersLosesOnlyCountedFrames) {
    Open({1, 2});
    CandumpLog log("vcan0");
    ASSERT_EQ(RunCommand("cangen vcan0 -g 0 -p 10 -n 12000 & cangen vcan0 -g 0 -p 10 -e -n 12000 & wait").status, 0);
    const std::vector<std::string> logged = log.Frames();
    ASSERT_EQ(logged.size(), 24000u);
    for (uint8_t port : {1, 2}) {
        const std::vector<std::string> received = DrainUntil(port, logged.size());
        const uint64_t dropped = platform::can::ReceiveOverruns(port);
        std::printf("flood on CAN%u: generated %zu, received %zu, dropped %llu\n", unsigned{port}, logged.size(),
                    received.size(), static_cast<unsigned long long>(dropped));
        EXPECT_EQ(received.size() + dropped, logged.size()) << "CAN" << int{port};
        ASSERT_GE(received.size(), platform::can::kReceiveQueueFrames) << "a whole queue of them";
        // The socket alone holds the flood's first frames until the receive
        // thread runs, however late; beyond them the kernel may drop frames
        // (counted) while the thread waits for a CPU.
        EXPECT_TRUE(std::equal(logged.begin(), logged.begin() + kFramesTheSocketHolds, received.begin()))
            << "the first frames, kept whenever the thread ran";
        EXPECT_TRUE(IsGappedCopy(received, logged)) << "order kept, no duplicates";
    }
}

// The queue holds the whole burst, read only once it has ended, so the
// queue drops nothing; the socket may still drop frames (counted) while the
// receive thread waits for a CPU, which no reader can rule out on a loaded
// machine. A thread that keeps up gets every frame.
TEST_F(ReceiveLoadTest, BurstSmallerThanTheQueueLosesNothingUncounted) {
    Open({2});
    CandumpLog log("vcan0");
    ASSERT_EQ(RunCommand("cangen vcan0 -g 0 -p 10 -n 4000").status, 0);
    const std::vector<std::string> logged = log.Frames();
    ASSERT_EQ(logged.size(), 4000u);
    const std::vector<std::string> received = DrainUntil(2, logged.size());
    const uint64_t dropped = platform::can::ReceiveOverruns(2);
    std::printf("burst on CAN2: generated %zu, received %zu, dropped %llu\n", logged.size(), received.size(),
                static_cast<unsigned long long>(dropped));
    EXPECT_EQ(received.size() + dropped, logged.size());
    ASSERT_GE(received.size(), kFramesTheSocketHolds);
    EXPECT_TRUE(std::equal(logged.begin(), logged.begin() + kFramesTheSocketHolds, received.begin()))
        << "the first frames, kept whenever the thread ran";
    EXPECT_TRUE(IsGappedCopy(received, logged)) << "order kept, no duplicates";
}

// Identifiers 0x120 to 0x127: ID bits 10..3 compared, everything else not.
constexpr uint32_t kEightIdsCode = 0x24;
constexpr uint32_t kEightIdsMask = 0xFFFFFF00;

TEST_F(ReceiveLoadTest, AcceptedFramesAmongRefusedTrafficAllArrive) {
    constexpr unsigned kRefused = 6000;
    Open({1, 2});
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 2, kEightIdsCode, kEightIdsMask, CAN_BAUD_500K), CAN_OK);
    CandumpLog log("vcan0");
    std::vector<std::string> accepted;
    for (unsigned n = 0; n < kRefused; ++n) {
        Send(1,
             n % 2 ? Message(1, 0x120 + n % 8, 0, 1, {uint8_t(n)}) : Message(0, 0x128 + n % 0x600, 0, 1, {uint8_t(n)}));
        if (n % 750 == 749) {
            const CAN_Message wanted = Message(0, 0x120 + n / 750, 0, 2, {uint8_t(n), uint8_t(n >> 8)});
            Send(1, wanted);
            accepted.push_back(Text(wanted));
        }
    }
    const std::vector<std::string> logged = log.Frames();
    ASSERT_EQ(logged.size(), kRefused + accepted.size());
    std::vector<std::string> loggedAccepted;
    std::copy_if(logged.begin(), logged.end(), std::back_inserter(loggedAccepted), [](const std::string& frame) {
        return frame.size() > 4 && frame.compare(0, 2, "12") == 0 && frame[3] == '#' && frame[2] < '8';
    });
    ASSERT_EQ(loggedAccepted, accepted);
    EXPECT_EQ(DrainUntil(2, accepted.size()), accepted);
    EXPECT_EQ(platform::can::ReceiveOverruns(2), 0u) << "refused frames are not losses";
}

// While refused traffic floods the interface, a read that finds nothing
// fails with ERROR_NO_DATA at once instead of refusing frame after frame:
// reads go on until the flood has ended, each one bounded only by a
// deadline that a read stuck behind the traffic misses.
TEST_F(ReceiveLoadTest, ReadNeverWaitsBehindRefusedTraffic) {
    Open({2});
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 2, kEightIdsCode, kEightIdsMask, CAN_BAUD_500K), CAN_OK);
    std::atomic<bool> flooded{false};
    std::thread flood([&flooded] {
        RunCommand("cangen vcan0 -g 0 -p 10 -I 200 -n 30000");
        flooded = true;
    });
    unsigned long reads = 0;
    int32_t result = CAN_ERR_READ;
    DWORD error = ERROR_NO_DATA;
    Clock::duration longest{};
    while (result == CAN_ERR_READ && error == ERROR_NO_DATA && !flooded) {
        CAN_Message message;
        const auto start = Clock::now();
        result = CAN_ReceiveMsg(0, 2, &message);
        error = GetLastError();
        longest = std::max(longest, Clock::now() - start);
        ++reads;
    }
    flood.join();
    std::printf("reads during the refused flood: %lu\n", reads);
    EXPECT_EQ(result, CAN_ERR_READ) << "read " << reads;
    EXPECT_EQ(error, ERROR_NO_DATA) << "read " << reads;
    EXPECT_LT(longest, std::chrono::seconds(10)) << "a read waited behind the refused traffic";
    EXPECT_EQ(platform::can::ReceiveOverruns(2), 0u) << "refused frames are not losses";
}

TEST_F(ReceiveLoadTest, NothingQueuedBeforeACloseReachesTheNextOpen) {
    Open({1, 2});
    for (unsigned n = 0; n < 3; ++n) Send(1, Message(0, 0x100 + n, 0, 0, {}));
    pollfd wait{telmira_can_wait_descriptor(2), POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 10000), 1);
    ASSERT_EQ(CAN_Reset(0, 2), CAN_OK);
    Open({2});
    CAN_Message message;
    EXPECT_EQ(CAN_ReceiveMsg(0, 2, &message), CAN_ERR_READ);
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_EQ(platform::can::ReceiveOverruns(2), 0u);
}

// The descriptor follows the open device's queue and socket themselves:
// a close wakes a poller, and after a reopen it follows the new ones alone.
TEST_F(ReceiveLoadTest, DescriptorFollowsTheDeviceAcrossACloseAndAReopen) {
    Open({1, 2});
    pollfd wait{telmira_can_wait_descriptor(2), POLLIN, 0};
    ASSERT_GE(wait.fd, 0);
    ASSERT_EQ(CAN_Reset(0, 2), CAN_OK);
    EXPECT_EQ(poll(&wait, 1, 0), 1) << "closed: a poller wakes";
    Open({2});
    EXPECT_EQ(poll(&wait, 1, 0), 0) << "reopened: nothing waits";
    ASSERT_EQ(telmira_can_wait_descriptor(2), wait.fd);
    for (unsigned n = 0; n < 3; ++n) {
        const CAN_Message sent = Message(0, 0x100 + n, 0, 1, {uint8_t(n)});
        Send(1, sent);
        ASSERT_EQ(poll(&wait, 1, 10000), 1) << n;
        CAN_Message message;
        ASSERT_EQ(CAN_ReceiveMsg(0, 2, &message), CAN_OK) << n;
        EXPECT_EQ(Text(message), Text(sent));
        EXPECT_EQ(poll(&wait, 1, 0), 0) << n << ": nothing waits";
    }
}

// A read after a readable wait finds its frame, also for the first frame
// after the descriptor is asked for, which the receive thread, asleep on
// the socket until then, may take itself: asked for at once after the
// open, or once the thread sleeps there.
TEST_F(ReceiveLoadTest, TheFirstFrameAfterTheDescriptorIsThereForTheReadAfterTheWait) {
    constexpr unsigned kOpens = 1000;
    Open({1});
    unsigned missed = 0;
    for (unsigned n = 0; n < kOpens; ++n) {
        Open({2});
        if (n % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pollfd wait{telmira_can_wait_descriptor(2), POLLIN, 0};
        ASSERT_GE(wait.fd, 0);
        Send(1, Message(0, 0x100, 0, 1, {uint8_t(n)}));
        ASSERT_EQ(poll(&wait, 1, 10000), 1) << n;
        CAN_Message message;
        missed += CAN_ReceiveMsg(0, 2, &message) != CAN_OK;
        ASSERT_EQ(CAN_Reset(0, 2), CAN_OK);
    }
    EXPECT_EQ(missed, 0u) << "of " << kOpens << " opens";
}

TEST_F(ReceiveLoadTest, DescriptorWakesPollAndReceiveTimesLieWithinTheRun) {
    Open({1, 2});
    pollfd wait{telmira_can_wait_descriptor(2), POLLIN, 0};
    ASSERT_GE(wait.fd, 0);
    EXPECT_EQ(poll(&wait, 1, 0), 0) << "nothing waits";
    timespec start{}, previous{}, end{};
    clock_gettime(CLOCK_REALTIME, &start);
    previous = start;
    for (unsigned n = 0; n < 20; ++n) {
        Send(1, Message(0, 0x100 + n, 0, 1, {uint8_t(n)}));
        ASSERT_EQ(poll(&wait, 1, 10000), 1) << n;
        CAN_Message message;
        ASSERT_EQ(CAN_ReceiveMsg(0, 2, &message), CAN_OK);
        timespec received{};
        ASSERT_EQ(telmira_can_receive_time(2, &received), 0);
        EXPECT_GE(received.tv_sec * 1000000000LL + received.tv_nsec, previous.tv_sec * 1000000000LL + previous.tv_nsec);
        previous = received;
        EXPECT_EQ(poll(&wait, 1, 0), 0) << "the queue is empty again";
    }
    clock_gettime(CLOCK_REALTIME, &end);
    EXPECT_LE(previous.tv_sec * 1000000000LL + previous.tv_nsec, end.tv_sec * 1000000000LL + end.tv_nsec);
    EXPECT_GT(previous.tv_sec * 1000000000LL + previous.tv_nsec, start.tv_sec * 1000000000LL + start.tv_nsec);
}

// A reader that sleeps on the descriptor takes frames from the socket
// itself, beside the receive thread: a paced stream of accepted and refused
// frames, read one frame a wake with a stall in the middle (frames then
// wait in the queue and the socket at once), arrives whole and in order;
// so do bursts that the reader finds waiting in the socket after a quiet
// spell, in which the thread rests long, and takes in one batch while it
// reads one frame a wake. The descriptor is readable while a frame waits
// and not once the last is read, though refused frames woke it. 600
// frames: the queue and the socket each hold them all, so nothing can be
// lost.
TEST_F(ReceiveLoadTest, AWatchedReaderTakesAPacedStreamAndBurstsWholeAndInOrder) {
    constexpr unsigned kFrames = 600, kBursts = 5, kBurstFrames = 50;
    Open({1, 2});
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 2, kEightIdsCode, kEightIdsMask, CAN_BAUD_500K), CAN_OK);
    pollfd wait{telmira_can_wait_descriptor(2), POLLIN, 0};
    ASSERT_GE(wait.fd, 0);
    const auto frame = [](unsigned n) {
        return n % 3 ? Message(0, 0x120 + n % 8, 0, 2, {uint8_t(n), uint8_t(n >> 8)})
                     : Message(0, 0x300 + n % 0x100, 0, 1, {uint8_t(n)});
    };
    // one frame a wake, while the descriptor wakes within 10 s
    const auto readEachWake = [&wait](size_t wanted, size_t stallAt) {
        std::vector<std::string> received;
        while (received.size() < wanted && poll(&wait, 1, 10000) == 1) {
            if (received.size() == stallAt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            CAN_Message message;
            if (CAN_ReceiveMsg(0, 2, &message) == CAN_OK) received.push_back(Text(message));
        }
        return received;
    };
    std::vector<std::string> accepted;
    for (unsigned n = 0; n < kFrames; ++n) {
        if (n % 3) accepted.push_back(Text(frame(n)));
    }
    std::thread sender([&] {
        for (unsigned n = 0; n < kFrames; ++n) {
            Send(1, frame(n));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    EXPECT_EQ(readEachWake(accepted.size(), accepted.size() / 3), accepted);
    sender.join();
    for (unsigned burst = 0; burst < kBursts; ++burst) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        accepted.clear();
        for (unsigned n = 1; n <= kBurstFrames; ++n) {
            Send(1, frame(3 * n + 1 + burst % 2));
            accepted.push_back(Text(frame(3 * n + 1 + burst % 2)));
        }
        EXPECT_EQ(readEachWake(accepted.size(), SIZE_MAX), accepted) << "burst " << burst;
    }
    EXPECT_EQ(platform::can::ReceiveOverruns(2), 0u);
    CAN_Message message;
    EXPECT_EQ(CAN_ReceiveMsg(0, 2, &message), CAN_ERR_READ);
    EXPECT_EQ(poll(&wait, 1, 0), 0) << "nothing waits";
}

// Each frame keeps the kernel's receive time, the one candump -L logs for
// the same frame (the kernel stamps a frame once for every socket), to the
// microsecond; a time taken when the receive thread drains comes later.
TEST_F(ReceiveLoadTest, ReceiveTimesAreTheKernelsAsCandumpLogsThem) {
    constexpr unsigned kFrames = 20;
    Open({1, 2});
    CandumpLog log("vcan0");
    for (unsigned n = 0; n < kFrames; ++n) {
        Send(2, Message(0, 0x300 + n, 0, 1, {uint8_t(n)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::string> received;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (received.size() < kFrames && Clock::now() < deadline) {
        CAN_Message message;
        timespec time{};
        if (CAN_ReceiveMsg(0, 1, &message) != CAN_OK || telmira_can_receive_time(1, &time) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        char line[96];
        std::snprintf(line, sizeof line, "(%010lld.%06ld) vcan0 %s", static_cast<long long>(time.tv_sec),
                      time.tv_nsec / 1000, Text(message).c_str());
        received.push_back(line);
    }
    EXPECT_EQ(received, log.Lines());
}

// The port's process is stopped while a flood passes, so that its receive
// thread cannot run and the socket's own buffer overflows: the kernel drops
// frames there, as an observer socket of the same buffer size, read only
// afterwards, shows. Every frame is received or counted all the same.
struct OverflowReport {
    uint64_t received = 0;
    uint64_t dropped = 0;
};

TEST_F(ReceiveLoadTest, FramesTheSocketItselfDropsAreCounted) {
    constexpr unsigned kSent = platform::can::kReceiveQueueFrames + 2000;  // beyond the socket's buffer
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();  // while this process runs one thread: no port is open
    if (child == 0) {
        OverflowReport report;
        const bool opened = CAN_Init(0, 1) == CAN_OK;
        char signal = opened ? 'r' : 'x';
        if (write(ready[1], &signal, 1) != 1 || !opened || read(go[0], &signal, 1) != 1) _exit(1);
        report.received = DrainUntil(1, kSent).size();
        report.dropped = platform::can::ReceiveOverruns(1);
        _exit(write(ready[1], &report, sizeof report) == sizeof report ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    RawSocket observer("vcan0", true);
    RawSocket sender("vcan0", false);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    ASSERT_EQ(signal, 'r') << "the child cannot open CAN1:";
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    for (unsigned n = 0; n < kSent; ++n) {
        can_frame frame{};
        frame.can_id = 0x400 + (n & 0xFF);
        frame.len = 2;
        frame.data[0] = uint8_t(n);
        frame.data[1] = uint8_t(n >> 8);
        ASSERT_EQ(send(sender.fd(), &frame, sizeof frame, 0), static_cast<ssize_t>(sizeof frame)) << n;
    }
    const unsigned observed = observer.Drain();
    const uint64_t observerDrops = observer.Drops();
    kill(child, SIGCONT);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    OverflowReport report;
    const bool reported = read(ready[0], &report, sizeof report) == sizeof report;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    std::printf("the observer socket: %u received, %llu dropped; CAN1: %llu received, %llu dropped\n", observed,
                static_cast<unsigned long long>(observerDrops), static_cast<unsigned long long>(report.received),
                static_cast<unsigned long long>(report.dropped));
    ASSERT_TRUE(reported);
    EXPECT_EQ(observed + observerDrops, kSent);
    ASSERT_GT(observerDrops, 0u) << "the flood did not overflow a socket of the port's size";
    EXPECT_GT(report.dropped, 0u);
    EXPECT_EQ(report.received + report.dropped, kSent);
}

TEST_F(ReceiveLoadTest, BusStateOfControllersAndNoneOnVcan) {
    Open({1, 4, 5});
    struct telmira_can_bus_status status {};
    ASSERT_EQ(telmira_can_bus_status(4, &status), 0) << GetLastError();
    EXPECT_EQ(status.state, TELMIRA_CAN_ERROR_ACTIVE);
    EXPECT_LT(status.transmit_errors, 96);
    EXPECT_EQ(telmira_can_bus_status(1, &status), -1);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    ASSERT_EQ(RunCommand("ip link set can1 down").status, 0);
    ASSERT_EQ(telmira_can_bus_status(5, &status), 0);
    EXPECT_EQ(status.state, TELMIRA_CAN_STOPPED);
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, 5, 0, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK) << "started again";
    ASSERT_EQ(telmira_can_bus_status(5, &status), 0);
    EXPECT_EQ(status.state, TELMIRA_CAN_ERROR_ACTIVE);
}

// After an interface stops and starts under it, a sibling port's next read
// reports its queue (empty: ERROR_NO_DATA), and frames arrive again.
struct Restart {
    const char* what;
    uint8_t restarted;  // the port whose interface restarts
    std::function<void()> restart;
    std::function<void()> sendToIt;
};

TEST_F(ReceiveLoadTest, SiblingPortReadsOnAfterItsInterfaceRestarts) {
    const Restart restarts[] = {
        {"ip link down and up on vcan1", 3,
         [] { ASSERT_EQ(RunCommand("ip link set vcan1 down && ip link set vcan1 up").status, 0); },
         [] { Cansend("vcan1", "321#01"); }},
        {"a rate change on CAN4:, CAN7:'s sibling on can0", 7,
         [] { ASSERT_EQ(CAN_ConfigWithoutStructure(0, 4, 0, 0xFFFFFFFF, CAN_BAUD_250K), CAN_OK); },
         [] { Send(5, Message(0, 0x321, 0, 1, {1})); }},
    };
    for (const Restart& c : restarts) {
        Open({3, 4, 5, 7});
        c.restart();
        CAN_Message message;
        EXPECT_EQ(CAN_ReceiveMsg(0, c.restarted, &message), CAN_ERR_READ) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_NO_DATA) << c.what;
        c.sendToIt();
        const std::optional<CAN_Message> received = ReceiveWithin(c.restarted, std::chrono::seconds(5));
        ASSERT_TRUE(received) << c.what;
        EXPECT_EQ(Text(*received), "321#01") << c.what;
        for (uint8_t port : {3, 4, 5, 7}) ASSERT_EQ(CAN_Reset(0, port), CAN_OK);
    }
}

// Renames can0 to canA and can1 to can0 for the test's length.
class SwappedNames {
public:
    SwappedNames() { Rename({{"can0", "canA"}, {"can1", "can0"}}); }
    ~SwappedNames() { Rename({{"can0", "can1"}, {"canA", "can0"}}); }

private:
    static void Rename(std::initializer_list<std::pair<const char*, const char*>> names) {
        RunCommand("ip link set can0 down; ip link set can1 down; ip link set canA down 2>/dev/null");
        for (const auto& [from, to] : names) {
            EXPECT_EQ(RunCommand(std::string("ip link set ") + from + " name " + to).status, 0) << from;
        }
        for (const auto& [from, to] : names) EXPECT_EQ(RunCommand(std::string("ip link set ") + to + " up").status, 0);
    }
};

TEST_F(ReceiveLoadTest, RateChangeActsOnTheDevicesOwnInterfaceAfterARename) {
    Open({4, 5});
    {
        SwappedNames swapped;
        ASSERT_EQ(CAN_ConfigWithoutStructure(0, 4, 0, 0xFFFFFFFF, CAN_BAUD_250K), CAN_OK);
        EXPECT_EQ(KernelBitRate("canA"), 250000u) << "CAN4:'s own interface, by its new name";
        EXPECT_EQ(KernelBitRate("can0"), 500000u) << "the interface that took the old name is untouched";
        EXPECT_TRUE(IsUp("canA"));
    }
}

}  // namespace
}  // namespace telmira::test
