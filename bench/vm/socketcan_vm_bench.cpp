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
//
// The library keeps each frame's kernel receive time, which plain recv() and
// send() loops do not pay for: the kernel then stamps every frame and adds
// the time to each receive. So each rate is also set against a loop that
// takes receive times, and the kernel's own batched receive with receive
// times, without the library, shows how near plain recv() any such reader
// can come. Last, the weight the emulated CPU gives the library's own code:
// a round trip on the virtual bus, where a frame costs no system call,
// against a UNIX datagram sent and received; --call-weights measures only
// that, and runs outside the VM too; --profile shows where a burst's CPU
// time goes, thread by thread, beside the kernel's batched receive.
#include <dirent.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "can_api.h"
#include "ratio_report.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/can_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
using telmira::bench::kUnbounded;
using telmira::bench::PrintFigure;
using telmira::bench::PrintFigureHeader;
constexpr unsigned kRounds = 9;
constexpr unsigned kBurst = 4000;  // within the device's queue
constexpr unsigned kSentPerRound = 5000;
constexpr unsigned kWakes = 400;
constexpr unsigned kBatch = 64;  // as the library's receive thread takes them
constexpr double kBatchedReceiveGoal = 0.9;  // of the kernel's batched receive with times, at least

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

// A raw socket on vcan0 that receives everything or, for senders, nothing;
// with each frame's receive time if asked.
int RawSocket(bool receives, bool receiveTimes = false) {
    const int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    const int on = 1;
    if (receiveTimes) setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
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

// A forked process that sends a burst of `frames` frames each time it is
// asked, as fast as vcan0 takes them or `gap` apart, and says when the
// burst has gone.
class BurstSender {
public:
    explicit BurstSender(unsigned frames = kBurst, std::chrono::nanoseconds gap = {}) : frames_(frames), gap_(gap) {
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
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (unsigned n = 0; n < frames_; ++n) {
                const can_frame frame = Frame(n);
                (void)!send(fd, &frame, sizeof frame, 0);
                if (gap_.count() == 0) continue;
                next.tv_nsec += gap_.count();
                next.tv_sec += next.tv_nsec / 1000000000;
                next.tv_nsec %= 1000000000;
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
            (void)!write(done_[1], "d", 1);
        }
        return 0;
    }

    unsigned frames_;
    std::chrono::nanoseconds gap_;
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
    const int fd = RawSocket(true, true);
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

// A batch of frames with their receive times for recvmmsg(), as the
// library's receive thread takes them.
struct TimedBatch {
    std::array<can_frame, kBatch> frames;
    std::array<iovec, kBatch> data;
    std::array<mmsghdr, kBatch> messages;
    alignas(cmsghdr) std::array<std::array<char, CMSG_SPACE(sizeof(timespec))>, kBatch> control;

    // Every header set afresh: the kernel overwrites the lengths.
    void Reset() {
        for (unsigned i = 0; i < kBatch; ++i) {
            data[i] = iovec{&frames[i], sizeof frames[i]};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &data[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = control[i].data();
            messages[i].msg_hdr.msg_controllen = control[i].size();
        }
    }
};

// The kernel's part of the library's receiving alone: recvmmsg() batches
// with receive times, each frame counted as it is taken.
Received BatchedTimedRawBurst(BurstSender& sender) {
    const int fd = RawSocket(true, true);
    TimedBatch batch;
    unsigned left = 0;
    const Received result = ReceiveBurst(
        sender,
        [&] {
            if (left == 0) {
                batch.Reset();
                const int count = recvmmsg(fd, batch.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
                left = count > 0 ? static_cast<unsigned>(count) : 0;
            }
            if (left == 0) return false;
            --left;
            return true;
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

double RawSendRate(bool receiveTimes = false) {
    const int fd = RawSocket(true, receiveTimes);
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

// Two rates measured in the same rounds: the one measured, and its baseline.
// CPU microseconds a frame: through the library between two ports of the
// virtual bus, and through a pair of UNIX datagram sockets.
void PrintCallWeights() {
    constexpr unsigned kFrames = 20000;
    constexpr uint8_t kSender = 2, kReceiver = 3;  // not mapped: on the virtual bus
    CAN_Init(0, kSender);
    CAN_Init(0, kReceiver);
    CAN_ConfigWithoutStructure(0, kReceiver, 0, 0xFFFFFFFF, CAN_BAUD_500K);
    const CAN_Message message = {0, 0, 0x123, 2, {1, 2}};
    CAN_Message received;
    unsigned arrived = 0;
    double start = ProcessCpuSeconds();
    for (unsigned n = 0; n < kFrames; ++n) {
        CAN_SendMsg(0, kSender, &message);
        arrived += CAN_ReceiveMsg(0, kReceiver, &received) == CAN_OK;
    }
    const double library = (ProcessCpuSeconds() - start) / kFrames * 1e6;
    CAN_Reset(0, kSender);
    CAN_Reset(0, kReceiver);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    char datagram[sizeof(CAN_Message)] = {};
    start = ProcessCpuSeconds();
    for (unsigned n = 0; n < kFrames; ++n) {
        (void)!send(pair[0], datagram, sizeof datagram, 0);
        (void)!recv(pair[1], datagram, sizeof datagram, 0);
    }
    const double systemCalls = (ProcessCpuSeconds() - start) / kFrames * 1e6;
    close(pair[0]);
    close(pair[1]);
    std::printf(
        "the library's own calls, CAN_SendMsg and CAN_ReceiveMsg on the virtual bus: %.3f us a frame (%u of %u "
        "arrived); a UNIX datagram sent and received: %.3f us; ratio %.3f\n",
        library, arrived, kFrames, systemCalls, library / systemCalls);
}

struct Paired {
    Paired(const char* measured, const char* baseline) : measured(measured), baseline(baseline) {}

    const char* measured;
    const char* baseline;
    std::vector<double> rates, baselineRates, ratio;

    void Add(double rate, double baselineRate) {
        rates.push_back(rate);
        baselineRates.push_back(baselineRate);
        ratio.push_back(rate / baselineRate);
    }
    // The line bench/figures_table.py reads, with its goal.
    void PrintAsFigure(const char* what, double goalLow, double goalHigh) const {
        PrintFigure(what, Median(rates), Median(baselineRates), "fr/s", Median(ratio), goalLow, goalHigh);
    }
    void Print(const char* what) const {
        std::printf("%s: %s %.0f frames/s, %s %.0f frames/s, ratio %.3f (median of %u rounds; %.3f to %.3f)\n", what,
                    measured, Median(rates), baseline, Median(baselineRates), Median(ratio), kRounds,
                    *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
    }
};

// The light stream: kLightRate frames/s on vcan0, heard by each of
// kLightPorts ports of the library (CAN1: to CAN8:, all on vcan0) or by as
// many threads in a blocking read() on raw sockets. The figure is the CPU
// time of the library's threads (the receive threads; the program's own
// reads, every 100 ms as the panel's, are not counted) against that of the
// blocking readers, for the same frames.
constexpr unsigned kLightPorts = 8;
constexpr unsigned kLightRate = 648;
constexpr unsigned kLightFrames = kLightRate * 5;
constexpr unsigned kLightRounds = 5;
constexpr double kLightGoal = 1.2;  // of the blocking readers' CPU time, at most
constexpr char kLightMapping[] =
    "CAN1:=vcan0,CAN2:=vcan0,CAN3:=vcan0,CAN4:=vcan0,CAN5:=vcan0,CAN6:=vcan0,"
    "CAN7:=vcan0,CAN8:=vcan0";

double ThreadCpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// CPU seconds of every thread of this process but the calling one, from
// each thread's CPU clock (the kernel's clock id for a thread by its id).
double OtherThreadsCpuSeconds() {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    for (dirent* entry; tasks != nullptr && (entry = readdir(tasks)) != nullptr;) {
        const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
        if (thread <= 0 || thread == self) continue;
        total += ThreadCpuSeconds(static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | 6));
    }
    if (tasks != nullptr) closedir(tasks);
    return total;
}

// CPU seconds of the library's threads while every port receives the stream.
double LibraryLightStream(BurstSender& sender) {
    for (uint8_t port = 1; port <= kLightPorts; ++port) {
        CAN_Init(0, port);
        CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_500K);
    }
    const double start = OtherThreadsCpuSeconds();
    sender.Start();
    std::array<unsigned, kLightPorts + 1> received{};
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    unsigned fewest = 0;
    while (fewest < kLightFrames && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fewest = kLightFrames;
        for (uint8_t port = 1; port <= kLightPorts; ++port) {
            CAN_Message message;
            while (CAN_ReceiveMsg(0, port, &message) == CAN_OK) ++received[port];
            fewest = std::min(fewest, received[port] + unsigned(telmira_can_receive_overruns(port)));
        }
    }
    const double cpu = OtherThreadsCpuSeconds() - start;
    sender.AwaitSent();
    for (uint8_t port = 1; port <= kLightPorts; ++port) CAN_Reset(0, port);
    return fewest == kLightFrames ? cpu : -1;
}

// CPU seconds of the blocking readers, each until it has every frame.
double BlockingLightStream(BurstSender& sender) {
    std::array<int, kLightPorts> sockets;
    for (int& fd : sockets) {
        fd = RawSocket(true);
        const timeval patience{10, 0};  // only a lost frame waits this long
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    std::array<double, kLightPorts> cpu{};
    std::vector<std::thread> readers;
    for (unsigned n = 0; n < kLightPorts; ++n) {
        readers.emplace_back([&, n] {
            const double start = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            can_frame frame;
            unsigned count = 0;
            while (count < kLightFrames && read(sockets[n], &frame, sizeof frame) == sizeof frame) ++count;
            cpu[n] = count == kLightFrames ? ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start : -1e9;
        });
    }
    sender.Start();
    for (std::thread& reader : readers) reader.join();
    sender.AwaitSent();
    for (int fd : sockets) close(fd);
    double total = 0;
    for (double seconds : cpu) total += seconds;
    return total;
}

int LightStream() {
    BurstSender sender(kLightFrames, std::chrono::nanoseconds(1000000000 / kLightRate));  // forked first
    std::vector<double> library, blocking, ratio;
    for (unsigned round = 0; round < kLightRounds; ++round) {
        const bool libraryFirst = round % 2 == 0;
        const double first = libraryFirst ? LibraryLightStream(sender) : BlockingLightStream(sender);
        const double second = libraryFirst ? BlockingLightStream(sender) : LibraryLightStream(sender);
        const double mine = libraryFirst ? first : second;
        const double theirs = libraryFirst ? second : first;
        if (mine <= 0 || theirs <= 0) {
            std::printf("light stream: a round lost frames\n");
            return 1;
        }
        library.push_back(mine);
        blocking.push_back(theirs);
        ratio.push_back(mine / theirs);
    }
    const double frames = double{kLightFrames} * kLightPorts;
    std::printf(
        "light stream, %u frames/s on each of %u ports on vcan0: the library's threads %.2f us CPU a frame a port, "
        "%u blocking read() threads %.2f us; ratio %.3f (median of %u rounds; %.3f to %.3f)\n",
        kLightRate, kLightPorts, Median(library) / frames * 1e6, kLightPorts, Median(blocking) / frames * 1e6,
        Median(ratio), kLightRounds, *std::min_element(ratio.begin(), ratio.end()),
        *std::max_element(ratio.begin(), ratio.end()));
    PrintFigure("SocketCAN light stream, CPU a frame: library / blocking read()", Median(library) / frames * 1e6,
                Median(blocking) / frames * 1e6, "us", Median(ratio), 0, kLightGoal);
    return 0;
}

// --profile: where a burst's CPU time goes in the library, thread by thread
// (each thread's CPU clock, and its task switches from /proc), beside the
// kernel's batched receive with times.
struct ThreadSample {
    double cpuSeconds = 0;
    long voluntary = 0, involuntary = 0;
};

long StatusField(const std::string& status, const char* name) {
    const size_t at = status.find(name);
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(name));
}

// Every thread of this process by its id.
std::vector<std::pair<pid_t, ThreadSample>> SampleThreads() {
    std::vector<std::pair<pid_t, ThreadSample>> threads;
    DIR* tasks = opendir("/proc/self/task");
    for (dirent* entry; tasks != nullptr && (entry = readdir(tasks)) != nullptr;) {
        const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
        if (thread <= 0) continue;
        ThreadSample sample;
        sample.cpuSeconds = ThreadCpuSeconds(static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | 6));
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/status", thread);
        std::string status(4096, '\0');
        if (FILE* file = std::fopen(path, "r")) {
            status.resize(std::fread(status.data(), 1, status.size(), file));
            std::fclose(file);
        }
        sample.voluntary = StatusField(status, "\nvoluntary_ctxt_switches:");
        sample.involuntary = StatusField(status, "nonvoluntary_ctxt_switches:");
        threads.emplace_back(thread, sample);
    }
    if (tasks != nullptr) closedir(tasks);
    return threads;
}

struct BurstProfile {
    double readerUs = 0, receiverUs = 0;              // CPU a frame
    double readerSwitches = 0, receiverSwitches = 0;  // voluntary and not, a frame
    double emptyReads = 0;                            // reads that found nothing, a frame
};

BurstProfile ProfileLibraryBurst(BurstSender& sender) {
    OpenCan1();
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const auto before = SampleThreads();
    CAN_Message message;
    unsigned frames = 0, empty = 0;
    sender.Start();
    sender.AwaitSent();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (CAN_ReceiveMsg(0, 1, &message) == CAN_OK) {
            ++frames;
        } else if (++empty, frames + telmira_can_receive_overruns(1) >= kBurst || Clock::now() >= deadline) {
            break;
        }
    }
    const auto after = SampleThreads();
    CAN_Reset(0, 1);
    BurstProfile profile;
    for (const auto& [thread, end] : after) {
        const auto start = std::find_if(before.begin(), before.end(), [&](auto& t) { return t.first == thread; });
        if (start == before.end()) continue;
        const double us = (end.cpuSeconds - start->second.cpuSeconds) / frames * 1e6;
        const double switches =
            double(end.voluntary - start->second.voluntary + end.involuntary - start->second.involuntary) / frames;
        (thread == self ? profile.readerUs : profile.receiverUs) += us;
        (thread == self ? profile.readerSwitches : profile.receiverSwitches) += switches;
    }
    profile.emptyReads = double(empty) / frames;
    return profile;
}

// As the receive thread takes a burst, without the library: a thread that
// sleeps in recvmsg() for the first frame, then rests 500 us between
// recvmmsg() drains, each frame's receive time read; its CPU a frame.
double InterleavedRawBurstUs(BurstSender& sender) {
    const int fd = RawSocket(true, true);
    TimedBatch batch;
    std::array<timespec, kBatch> times;
    double cpu = 0;
    std::thread reader([&] {
        const double start = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        unsigned taken = 0;
        bool first = true;
        while (taken < kBurst) {
            batch.Reset();
            if (first) {
                taken += recvmsg(fd, &batch.messages[0].msg_hdr, 0) > 0;
                first = false;
                continue;
            }
            const int count = recvmmsg(fd, batch.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
            for (int i = 0; i < count; ++i) {
                cmsghdr* item = CMSG_FIRSTHDR(&batch.messages[i].msg_hdr);
                if (item != nullptr) std::memcpy(&times[i], CMSG_DATA(item), sizeof times[i]);
            }
            taken += count > 0 ? unsigned(count) : 0;
            if (count < int(kBatch)) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        cpu = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sender.Start();
    sender.AwaitSent();
    reader.join();
    close(fd);
    return cpu / kBurst * 1e6;
}

int Profile() {
    BurstSender sender;
    std::vector<double> reader, receiver, readerSwitches, receiverSwitches, empty, batched, interleaved;
    for (unsigned round = 0; round < kRounds; ++round) {
        const BurstProfile profile = ProfileLibraryBurst(sender);
        reader.push_back(profile.readerUs);
        receiver.push_back(profile.receiverUs);
        readerSwitches.push_back(profile.readerSwitches);
        receiverSwitches.push_back(profile.receiverSwitches);
        empty.push_back(profile.emptyReads);
        batched.push_back(1e6 / Rate(BatchedTimedRawBurst(sender)));
        interleaved.push_back(InterleavedRawBurstUs(sender));
    }
    std::printf(
        "profile of %u-frame bursts, medians of %u rounds, a frame: reader thread %.3f us CPU, %.4f task switches, "
        "%.4f empty reads; receive thread %.3f us CPU, %.4f task switches; recvmmsg() with receive times %.3f us "
        "(whole process), taken as the receive thread takes them %.3f us (that thread)\n",
        kBurst, kRounds, Median(reader), Median(readerSwitches), Median(empty), Median(receiver),
        Median(receiverSwitches), Median(batched), Median(interleaved));
    return 0;
}

// The light stream needs all eight devices on vcan0, which the figures
// above do not: it runs in a process of its own, with its own mapping.
int RunLightStream() {
    const pid_t child = fork();
    if (child == 0) {
        setenv(telmira::platform::can::kDeviceMappingVariable, kLightMapping, 1);
        execl("/proc/self/exe", "socketcan_vm_bench", "--light-stream", nullptr);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--light-stream") return LightStream();
    setenv(telmira::platform::can::kDeviceMappingVariable, "CAN1:=vcan0", 1);
    if (argc > 1 && std::string_view(argv[1]) == "--call-weights") {
        PrintCallWeights();
        return 0;
    }
    if (argc > 1 && std::string_view(argv[1]) == "--light") return RunLightStream();
    if (argc > 1 && std::string_view(argv[1]) == "--profile") return Profile();
    const int light = RunLightStream();  // before this process has a thread to fork with
    BurstSender sender;                  // forked while this process has one thread
    Paired receive{"library", "raw socket"}, timedReceive{"library", "raw socket"},
        batchedReceive{"library", "recvmmsg()"}, kernelReceive{"recvmmsg()", "recv()"}, send{"library", "raw socket"},
        timedSend{"library", "raw socket"};
    unsigned fewestReceived = kBurst;
    uint64_t mostDropped = 0;
    for (unsigned round = 0; round < kRounds; ++round) {
        const bool libraryFirst = round % 2 == 0;
        const Received first = libraryFirst ? LibraryBurst(sender) : RawBurst(sender);
        const Received second = libraryFirst ? RawBurst(sender) : LibraryBurst(sender);
        const Received& library = libraryFirst ? first : second;
        const Received& raw = libraryFirst ? second : first;
        const Received timed = TimedRawBurst(sender);
        const Received batched = BatchedTimedRawBurst(sender);
        receive.Add(Rate(library), Rate(raw));
        timedReceive.Add(Rate(library), Rate(timed));
        batchedReceive.Add(Rate(library), Rate(batched));
        kernelReceive.Add(Rate(batched), Rate(raw));
        fewestReceived = std::min({fewestReceived, library.frames, raw.frames, timed.frames, batched.frames});
        mostDropped = std::max(mostDropped, library.dropped);
        const double sendFirst = libraryFirst ? LibrarySendRate() : RawSendRate();
        const double sendSecond = libraryFirst ? RawSendRate() : LibrarySendRate();
        const double librarySend = libraryFirst ? sendFirst : sendSecond;
        send.Add(librarySend, libraryFirst ? sendSecond : sendFirst);
        timedSend.Add(librarySend, RawSendRate(true));
    }
    const double wake = MedianWakeMicroseconds();
    std::printf(
        "receive bursts of %u frames, per CPU second of the reading process (fewest received %u, most dropped %llu)\n",
        kBurst, fewestReceived, static_cast<unsigned long long>(mostDropped));
    receive.Print("receive");
    timedReceive.Print("receive against recvmsg() with receive times");
    batchedReceive.Print("receive against the kernel's batched recvmmsg() with receive times");
    kernelReceive.Print("the kernel alone, recvmmsg() with receive times against recv()");
    std::printf("send %u frames a round\n", kSentPerRound);
    send.Print("send");
    timedSend.Print("send against a socket that takes receive times");
    std::printf("median wake of poll() on the descriptor after a frame's arrival: %.1f us\n", wake);
    PrintCallWeights();
    PrintFigureHeader();
    batchedReceive.PrintAsFigure("SocketCAN receive / recvmmsg() with receive times", kBatchedReceiveGoal, kUnbounded);
    return fewestReceived > 0 && wake >= 0 && light == 0 ? 0 : 1;
}
