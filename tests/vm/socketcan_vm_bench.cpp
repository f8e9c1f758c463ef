// SPDX-License-Identifier: MIT
// Runs inside the test VM, in place of the guest tests: the library's
// receive and send rates on vcan0 against a plain loop on a raw CAN socket,
// and the median time from a frame's arrival to a poll() on the device's
// descriptor waking. A plain program rather than a Google Benchmark one: it
// needs a second process and the VM's one CPU to itself.
//
// The host under the emulated CPU is shared, so the two sides alternate in
// short rounds and each figure is the median of the rounds' ratios.
// Receiving is timed in CPU time of the reading process (the library's
// receive thread included) while a forked sender bursts frames at it, so
// that neither the sender's pace nor its own cost bounds the figure.
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "can_api.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/can_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kRounds = 9;
constexpr unsigned kBurst = 4000;  // within the device's queue
constexpr unsigned kSentPerRound = 5000;
constexpr unsigned kWakes = 400;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A raw socket on vcan0 that receives everything or, for senders, nothing.
int RawSocket(bool receives) {
    const int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(if_nametoindex("vcan0"));
    const int buffer = 1 << 24;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    if (!receives) setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

can_frame Frame(unsigned n) {
    can_frame frame{};
    frame.can_id = 0x100 + (n & 0xFF);
    frame.len = 2;
    frame.data[0] = uint8_t(n);
    frame.data[1] = uint8_t(n >> 8);
    return frame;
}

// A forked process that sends a burst of kBurst frames as fast as vcan0
// takes them each time it is asked, and says when the burst has gone.
class BurstSender {
public:
    BurstSender() {
        if (pipe(ask_) != 0 || pipe(done_) != 0) std::abort();
        child_ = fork();
        if (child_ == 0) {
            close(ask_[1]);
            _exit(Serve());
        }
        close(ask_[0]);
        close(done_[1]);
    }
    ~BurstSender() {
        close(ask_[1]);
        waitpid(child_, nullptr, 0);
    }

    void Start() { (void)!write(ask_[1], "b", 1); }
    void AwaitSent() {
        char done;
        (void)!read(done_[0], &done, 1);
    }

private:
    int Serve() {
        const int fd = RawSocket(false);
        char asked;
        while (read(ask_[0], &asked, 1) == 1) {
            for (unsigned n = 0; n < kBurst; ++n) {
                const can_frame frame = Frame(n);
                (void)!send(fd, &frame, sizeof frame, 0);
            }
            (void)!write(done_[1], "d", 1);
        }
        return 0;
    }

    int ask_[2];
    int done_[2];
    pid_t child_;
};

struct Received {
    unsigned frames = 0;
    uint64_t dropped = 0;
    double cpuSeconds = 0;
};

// One burst into a reader that first waits for the burst to have gone and
// then reads until every frame is read or counted as dropped; the count is
// asked for only when a read finds nothing, as a program would.
template <typename Read, typename Dropped>
Received ReceiveBurst(BurstSender& sender, Read read, Dropped dropped) {
    Received result;
    const double start = ProcessCpuSeconds();
    sender.Start();
    sender.AwaitSent();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (read()) {
            ++result.frames;
        } else if (result.frames + dropped() >= kBurst || Clock::now() >= deadline) {
            break;
        }
    }
    result.cpuSeconds = ProcessCpuSeconds() - start;
    result.dropped = dropped();
    return result;
}

void OpenCan1() {
    CAN_Init(0, 1);
    CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, CAN_BAUD_500K);
}

Received LibraryBurst(BurstSender& sender) {
    OpenCan1();
    CAN_Message message;
    const Received result = ReceiveBurst(
        sender, [&] { return CAN_ReceiveMsg(0, 1, &message) == CAN_OK; },
        [] { return telmira_can_receive_overruns(1); });
    CAN_Reset(0, 1);
    return result;
}

Received RawBurst(BurstSender& sender) {
    const int fd = RawSocket(true);
    can_frame frame;
    const Received result = ReceiveBurst(
        sender, [&] { return recv(fd, &frame, sizeof frame, MSG_DONTWAIT) == sizeof frame; },
        [] { return uint64_t{0}; });
    close(fd);
    return result;
}

// The plain loop with each frame's kernel receive time, as the library
// takes it: recvmsg() with SO_TIMESTAMPNS.
Received TimedRawBurst(BurstSender& sender) {
    const int fd = RawSocket(true);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    can_frame frame;
    iovec data{&frame, sizeof frame};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    const Received result = ReceiveBurst(
        sender,
        [&] {
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            return recvmsg(fd, &message, MSG_DONTWAIT) == sizeof frame;
        },
        [] { return uint64_t{0}; });
    close(fd);
    return result;
}

double Rate(const Received& received) { return received.frames / received.cpuSeconds; }

template <typename Send>
double SendRate(Send send) {
    const Clock::time_point start = Clock::now();
    unsigned sent = 0;
    while (sent < kSentPerRound) sent += send(sent);
    return kSentPerRound / Seconds(Clock::now() - start);
}

double LibrarySendRate() {
    OpenCan1();
    const double rate = SendRate([](unsigned n) {
        const CAN_Message message = {0, 0, 0x100 + (n & 0xFF), 2, {uint8_t(n), uint8_t(n >> 8)}};
        return CAN_SendMsg(0, 1, &message) == CAN_OK;
    });
    CAN_Reset(0, 1);
    return rate;
}

double RawSendRate() {
    const int fd = RawSocket(true);
    const double rate = SendRate([fd](unsigned n) {
        const can_frame frame = Frame(n);
        return send(fd, &frame, sizeof frame, 0) == sizeof frame;
    });
    close(fd);
    return rate;
}

// Microseconds from the kernel's receive time of a frame to the wake of a
// poll() on CAN1:'s descriptor, frames 1 ms apart.
double MedianWakeMicroseconds() {
    OpenCan1();
    const int fd = RawSocket(false);
    std::thread sender([fd] {
        for (unsigned n = 0; n < kWakes; ++n) {
            const can_frame frame = Frame(0x100);
            send(fd, &frame, sizeof frame, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<double> wakes;
    pollfd wait{telmira_can_wait_descriptor(1), POLLIN, 0};
    while (wakes.size() < kWakes && poll(&wait, 1, 5000) == 1) {
        timespec woke{}, arrived{};
        clock_gettime(CLOCK_REALTIME, &woke);
        CAN_Message message;
        while (CAN_ReceiveMsg(0, 1, &message) == CAN_OK) {
            telmira_can_receive_time(1, &arrived);
            wakes.push_back((woke.tv_sec - arrived.tv_sec) * 1e6 + (woke.tv_nsec - arrived.tv_nsec) / 1e3);
        }
    }
    sender.join();
    close(fd);
    CAN_Reset(0, 1);
    return wakes.empty() ? -1 : Median(wakes);
}

struct Paired {
    std::vector<double> library, raw, ratio;

    void Add(double libraryRate, double rawRate) {
        library.push_back(libraryRate);
        raw.push_back(rawRate);
        ratio.push_back(libraryRate / rawRate);
    }
    void Print(const char* what) const {
        std::printf(
            "%s: library %.0f frames/s, raw socket %.0f frames/s, ratio %.3f (median of %u rounds; %.3f to %.3f)\n",
            what, Median(library), Median(raw), Median(ratio), kRounds, *std::min_element(ratio.begin(), ratio.end()),
            *std::max_element(ratio.begin(), ratio.end()));
    }
};

}  // namespace

int main() {
    setenv(telmira::platform::can::kDeviceMappingVariable, "CAN1:=vcan0", 1);
    BurstSender sender;  // forked while this process has one thread
    Paired receive, timedReceive, send;
    unsigned fewestReceived = kBurst;
    uint64_t mostDropped = 0;
    for (unsigned round = 0; round < kRounds; ++round) {
        const bool libraryFirst = round % 2 == 0;
        const Received first = libraryFirst ? LibraryBurst(sender) : RawBurst(sender);
        const Received second = libraryFirst ? RawBurst(sender) : LibraryBurst(sender);
        const Received& library = libraryFirst ? first : second;
        const Received& raw = libraryFirst ? second : first;
        const Received timed = TimedRawBurst(sender);
        receive.Add(Rate(library), Rate(raw));
        timedReceive.Add(Rate(library), Rate(timed));
        fewestReceived = std::min({fewestReceived, library.frames, raw.frames, timed.frames});
        mostDropped = std::max(mostDropped, library.dropped);
        const double sendFirst = libraryFirst ? LibrarySendRate() : RawSendRate();
        const double sendSecond = libraryFirst ? RawSendRate() : LibrarySendRate();
        send.Add(libraryFirst ? sendFirst : sendSecond, libraryFirst ? sendSecond : sendFirst);
    }
    const double wake = MedianWakeMicroseconds();
    std::printf(
        "receive bursts of %u frames, per CPU second of the reading process (fewest received %u, most dropped %llu)\n",
        kBurst, fewestReceived, static_cast<unsigned long long>(mostDropped));
    receive.Print("receive");
    timedReceive.Print("receive against recvmsg() with receive times");
    std::printf("send %u frames a round\n", kSentPerRound);
    send.Print("send");
    std::printf("median wake of poll() on the descriptor after a frame's arrival: %.1f us\n", wake);
    return fewestReceived > 0 && wake >= 0 ? 0 : 1;
}
