// SPDX-License-Identifier: MIT
// Ports on the emulated CAN controllers (can0 and can1, SJA1000s on one
// emulated bus), as a table over what the emulation shows: rates against
// the kernel's bit timing, a transmit queue that stalls and moves again, a
// flood whose losses are counted; and sends through a vcan whose transmit
// queue is slowed to a real bus's pace. What the emulation cannot show
// (acknowledgement, error-passive, bus-off, separation by bit rate) the
// virtual bus's tests cover; remote frames with a length are not sent to
// the model, whose receive FIFO they corrupt for the rest of the run.
#include <libsocketcan.h>
#include <linux/can/netlink.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "guest_support.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/can_driver.h"

namespace telmira::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kCan0 = 4;      // CAN4: on can0
constexpr uint8_t kCan1 = 5;      // CAN5: on can1
constexpr uint8_t kSpare = 6;     // CAN6:, on the virtual bus unless a test maps it
constexpr uint8_t kSpareToo = 8;  // CAN8:, on vcan1 unless a test maps it
// A send on a stalled controller gives up after the driver's one second
// without progress; this is only the deadline a hang misses.
constexpr auto kSendHang = std::chrono::seconds(20);

struct RateCase {
    uint8_t code;
    uint32_t bitsPerSecond;
};

constexpr RateCase kRates[] = {
    {CAN_BAUD_125K, 125000}, {CAN_BAUD_250K, 250000}, {CAN_BAUD_500K, 500000},
    {CAN_BAUD_800K, 800000}, {CAN_BAUD_1M, 1000000},
};

class ControllerTest : public SocketCanTest {
protected:
    void TearDown() override {
        SocketCanTest::TearDown();
        EXPECT_EQ(telmira_can_map_device(kSpare, ""), 0);
        EXPECT_EQ(telmira_can_map_device(kSpareToo, "vcan1"), 0);
    }
};

// Each rate code reaches the kernel's bit timing, the controller comes up
// again, and a frame crosses the emulated bus at that rate.
TEST_F(ControllerTest, EveryRateCodeSetsTheKernelsBitTiming) {
    for (const RateCase& rate : kRates) {
        SCOPED_TRACE(rate.bitsPerSecond);
        Open({kCan0, kCan1}, rate.code);
        EXPECT_EQ(KernelBitRate("can0"), rate.bitsPerSecond);
        EXPECT_EQ(KernelBitRate("can1"), rate.bitsPerSecond);
        EXPECT_TRUE(IsUp("can0"));
        const CAN_Message frame = Message(0, 0x100 + rate.code, 0, 1, {rate.code});
        Send(kCan0, frame);
        const std::optional<CAN_Message> received = ReceiveWithin(kCan1, std::chrono::seconds(5));
        ASSERT_TRUE(received);
        EXPECT_EQ(Hex(*received), Hex(frame));
        for (uint8_t port : {kCan0, kCan1}) ASSERT_EQ(CAN_Reset(0, port), CAN_OK);
    }
}

// can0 in the controller's loopback mode, in which the model never
// completes a transmission, for the object's life; it runs normally again
// afterwards.
class LoopbackMode {
public:
    LoopbackMode() { Set(CAN_CTRLMODE_LOOPBACK); }
    ~LoopbackMode() { Set(0); }

private:
    static void Set(uint32_t flags) {
        can_ctrlmode mode{CAN_CTRLMODE_LOOPBACK, flags};
        EXPECT_EQ(can_do_stop("can0"), 0);
        EXPECT_EQ(can_set_ctrlmode("can0", &mode), 0);
        EXPECT_EQ(can_do_start("can0"), 0);
    }
};

struct telmira_can_losses LossesOf(uint8_t port);

struct SendResult {
    int32_t result;
    DWORD error;
    std::chrono::milliseconds took;
};

SendResult TimedSend(uint8_t port, const CAN_Message& frame) {
    const auto start = Clock::now();
    const int32_t result = CAN_SendMsg(0, port, &frame);
    const DWORD error = result == CAN_OK ? ERROR_SUCCESS : GetLastError();
    return {result, error, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

// The queue fills at once; the send after it waits for the driver's bound
// (one second without a frame leaving the queue) and fails with
// ERROR_BUSY; once the controller sends again, so does the port.
TEST_F(ControllerTest, SendOnAStalledQueueFailsWithinTheBoundAndWorksOnceItMoves) {
    Open({kCan0, kCan1});
    {
        LoopbackMode stalled;
        std::optional<SendResult> refused;
        unsigned accepted = 0;
        for (unsigned n = 0; n < 100 && !refused; ++n) {
            const SendResult sent = TimedSend(kCan0, Message(0, 0x200, 0, 1, {uint8_t(n)}));
            ASSERT_LT(sent.took, kSendHang) << n;
            if (sent.result == CAN_OK) {
                ++accepted;
            } else {
                refused = sent;
            }
        }
        ASSERT_TRUE(refused) << "100 frames queued on a stalled controller";
        std::printf("stalled can0: %u frames queued, the next refused after %lld ms\n", accepted,
                    static_cast<long long>(refused->took.count()));
        EXPECT_EQ(refused->result, CAN_ERR_WRITE);
        EXPECT_EQ(refused->error, ERROR_BUSY);
        EXPECT_GE(refused->took, std::chrono::milliseconds(900)) << "gave up before the bound";
        EXPECT_GE(accepted, 2u) << "the queue's room is used first";
        const auto start = Clock::now();
        const Command tool = RunCommand("/bin/telmira-cansend CAN4: 201#01 2>&1");
        EXPECT_EQ(tool.status, 1);
        EXPECT_EQ(tool.output, "telmira-cansend: CAN4: cannot send (ERROR_BUSY)\n");
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "the tool waits as the library does";
    }
    for (unsigned n = 0; n < 20; ++n) {
        const SendResult sent = TimedSend(kCan0, Message(0, 0x300, 0, 1, {uint8_t(n)}));
        ASSERT_EQ(sent.result, CAN_OK) << n << ": last error " << sent.error;
    }
    // The emulated receiver may overrun on a loaded host: what it misses
    // must show in its counts, and what arrives comes in order.
    std::vector<uint8_t> arrived;
    for (std::optional<CAN_Message> received;
         arrived.size() < 20 && (received = ReceiveWithin(kCan1, std::chrono::seconds(5)));) {
        EXPECT_EQ(uint32_t{received->ID}, 0x300u);
        arrived.push_back(received->Data[0]);
    }
    ASSERT_FALSE(arrived.empty()) << "the controller sends again";
    EXPECT_TRUE(std::is_sorted(arrived.begin(), arrived.end())) << "in order";
    if (arrived.size() < 20) {
        const struct telmira_can_losses losses = LossesOf(kCan1);
        EXPECT_GT(losses.controller_overruns + losses.interface_overruns, 0u) << arrived.size() << " of 20 arrived";
    }
}

struct telmira_can_losses LossesOf(uint8_t port) {
    struct telmira_can_losses losses {};
    EXPECT_EQ(telmira_can_losses(port, &losses), 0) << "CAN" << int{port} << ": last error " << GetLastError();
    return losses;
}

// Error frames as a controller sends them, here through vcan0: counted by
// what they report, never read as frames.
TEST_F(ControllerTest, ErrorFramesAreCountedNotQueued) {
    Open({1});
    Cansend("vcan0", "20000004#0001000000000000");  // CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW
    Cansend("vcan0", "20000004#0004000000000000");  // CAN_ERR_CRTL, CAN_ERR_CRTL_RX_WARNING
    Cansend("vcan0", "20000040#0000000000000000");  // CAN_ERR_BUSOFF
    Cansend("vcan0", "111#01");
    const std::optional<CAN_Message> received = ReceiveWithin(1);
    ASSERT_TRUE(received);
    EXPECT_EQ(uint32_t{received->ID}, 0x111u);
    EXPECT_FALSE(ReceiveWithin(1, std::chrono::milliseconds(50)));
    const struct telmira_can_losses losses = LossesOf(1);
    EXPECT_EQ(losses.controller_overruns, 1u);
    EXPECT_EQ(losses.state_changes, 2u);
    EXPECT_EQ(losses.queue_overruns + losses.socket_drops, 0u);
    EXPECT_EQ(telmira_can_receive_overruns(1), 1u) << "the overrun is a loss";
}

// Two senders on can1 flood CAN4: on can0 while it reads. Every send
// succeeds (each waits for room); whatever CAN4: misses is counted where it
// was lost: in its queue, its socket, or the controller, whose overruns
// each lose one frame or more.
TEST_F(ControllerTest, FloodFromTwoSendersIsCountedWhereverItIsLost) {
    constexpr unsigned kEach = 1500;
    ASSERT_EQ(telmira_can_map_device(kSpare, "can1"), 0);
    Open({kCan0, kCan1, kSpare});
    std::atomic<unsigned> sent{0};
    std::atomic<int> running{2};
    const auto flood = [&](uint8_t port) {
        for (unsigned n = 0; n < kEach; ++n) {
            const CAN_Message frame = Message(0, port, 0, 2, {uint8_t(n), uint8_t(n >> 8)});
            if (CAN_SendMsg(0, port, &frame) == CAN_OK) ++sent;
        }
        --running;
    };
    std::thread first(flood, kCan1), second(flood, kSpare);
    unsigned received = 0;
    for (auto quiet = Clock::now();;) {
        CAN_Message message;
        if (CAN_ReceiveMsg(0, kCan0, &message) == CAN_OK) {
            ++received;
            quiet = Clock::now();
        } else if (running == 0 && Clock::now() - quiet > std::chrono::seconds(2)) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    first.join();
    second.join();
    const struct telmira_can_losses losses = LossesOf(kCan0);
    std::printf(
        "flood: %u sent, %u received; lost in the queue %llu, the socket %llu; controller overruns %llu, "
        "interface rx_over_errors %llu, rx_dropped %llu\n",
        sent.load(), received, static_cast<unsigned long long>(losses.queue_overruns),
        static_cast<unsigned long long>(losses.socket_drops),
        static_cast<unsigned long long>(losses.controller_overruns),
        static_cast<unsigned long long>(losses.interface_overruns),
        static_cast<unsigned long long>(losses.interface_dropped));
    EXPECT_EQ(sent, 2 * kEach);
    const uint64_t counted = losses.queue_overruns + losses.socket_drops;
    ASSERT_LE(received + counted, sent);
    const uint64_t lostInTheController = sent - received - counted;
    if (lostInTheController > 0) {
        EXPECT_GE(losses.controller_overruns, 1u);
        EXPECT_GE(losses.interface_overruns, 1u);
    }
    EXPECT_LE(losses.controller_overruns, lostInTheController);
    EXPECT_LE(losses.interface_overruns, lostInTheController);
}

// The tools on can0 as a user without CAP_NET_ADMIN: the rate it runs is
// taken as it is, another is refused by its reason, and nothing but the
// tool's own words reaches standard error.
TEST_F(ControllerTest, ToolsUnprivilegedTakeTheRunningRateAndNameTheRefusalOfAnother) {
    Open({kCan0, kCan1}, CAN_BAUD_250K);
    ASSERT_EQ(CAN_Reset(0, kCan0), CAN_OK);
    struct ToolCase {
        const char* rate;
        int status;
        const char* errors;
    };
    const ToolCase cases[] = {
        {"250000", 0, ""},
        {"500000", 1, "telmira-cansend: CAN4: cannot set the bit rate 500000 (ERROR_ACCESS_DENIED)\n"},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.rate);
        const Command run =
            RunCommand(g_self + " --as-nobody /bin/telmira-cansend -b " + c.rate + " CAN4: 123#01 2>&1 >/dev/null");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.errors);
        const std::optional<CAN_Message> received =
            ReceiveWithin(kCan1, std::chrono::milliseconds(c.status ? 200 : 5000));
        EXPECT_EQ(received.has_value(), c.status == 0);
        EXPECT_EQ(KernelBitRate("can0"), 250000u);
        EXPECT_TRUE(IsUp("can0"));
    }
}

// Sets the interface up or down in this process, at once, as another
// program's ip link would.
void SetLinkUp(const char* interface, bool up) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface);
    ASSERT_EQ(ioctl(fd, SIOCGIFFLAGS, &request), 0);
    request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
    ASSERT_EQ(ioctl(fd, SIOCSIFFLAGS, &request), 0);
    close(fd);
}

// This thread ahead of every other of the process for the object's life,
// so that on one processor the driver's receiver runs only once it sleeps.
class AheadOfTheReceiver {
public:
    AheadOfTheReceiver() {
        const sched_param ahead{50};
        EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &ahead), 0);
    }
    ~AheadOfTheReceiver() {
        const sched_param normal{0};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    }
};

// A restart by another program leaves an error pending on the port's
// socket; the first send after it, before the receiver has run, still
// goes out.
TEST_F(ControllerTest, SendRightAfterAnotherProgramRestartsTheInterfaceGoesOut) {
    Open({3, kSpareToo});
    for (unsigned n = 0; n < 20; ++n) {
        {
            AheadOfTheReceiver ahead;
            SetLinkUp("vcan1", false);
            SetLinkUp("vcan1", true);
            const CAN_Message frame = Message(0, 0x310, 0, 1, {uint8_t(n)});
            ASSERT_EQ(CAN_SendMsg(0, 3, &frame), CAN_OK) << n << ": last error " << GetLastError();
        }
        const std::optional<CAN_Message> received = ReceiveWithin(kSpareToo, std::chrono::seconds(5));
        ASSERT_TRUE(received) << n;
        EXPECT_EQ(received->Data[0], n);
    }
}

// vcan2, made for the test, whose transmit queue passes 125 kbit/s
// (frames of 16 bytes: about 1,000 a second) and holds four frames. The
// shell would run busybox's own tc, which knows no tbf, for a bare "tc".
class SlowedVcan {
public:
    SlowedVcan() {
        made_ = RunCommand(
                    "ip link add dev vcan2 type vcan && ip link set vcan2 qlen 4 && "
                    "/bin/tc qdisc add dev vcan2 root tbf rate 125kbit burst 32 limit 64 && "
                    "ip link set vcan2 up 2>&1")
                    .status == 0;
    }
    ~SlowedVcan() { RunCommand("ip link del vcan2"); }
    bool Made() const { return made_; }

private:
    bool made_;
};

TEST_F(ControllerTest, BackToBackSendsThroughASlowedQueueAllArriveInOrder) {
    constexpr unsigned kSent = 1000;
    SlowedVcan vcan2;
    ASSERT_TRUE(vcan2.Made());
    ASSERT_EQ(telmira_can_map_device(kSpare, "vcan2"), 0);
    ASSERT_EQ(telmira_can_map_device(kSpareToo, "vcan2"), 0);
    Open({kSpare, kSpareToo});
    const auto start = Clock::now();
    for (unsigned n = 0; n < kSent; ++n) {
        const CAN_Message frame = Message(1, n, 0, 2, {uint8_t(n), uint8_t(n >> 8)});
        ASSERT_EQ(CAN_SendMsg(0, kSpare, &frame), CAN_OK) << n << ": last error " << GetLastError();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("%u sends through 125 kbit/s: %lld ms\n", kSent, static_cast<long long>(took.count()));
    EXPECT_GE(took, std::chrono::milliseconds(500)) << "the queue was not slowed: the test shows nothing";
    for (unsigned n = 0; n < kSent; ++n) {
        const std::optional<CAN_Message> frame = ReceiveWithin(kSpareToo, std::chrono::seconds(10));
        ASSERT_TRUE(frame) << n;
        ASSERT_EQ(uint32_t{frame->ID}, n) << "every frame, in order";
    }
    EXPECT_EQ(telmira_can_receive_overruns(kSpareToo), 0u);
}

}  // namespace
}  // namespace telmira::test
