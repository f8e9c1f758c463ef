// SPDX-License-Identifier: MIT
// Frames per second from one process to reader processes over the shared
// bus, and over vcan0 with the SocketCAN backend where the kernel has one
// (the test VM), both through the library's calls. One iteration is a burst
// of frames from this process to 1, 7 or 15 readers (2, 8 or 16 nodes):
// - Acknowledged: each reader answers the burst's last frame and the sender
//   waits for every answer before the next burst, so no queue overflows.
// - FullSpeed: the sender never waits; the readers count what they get.
// The mapping is read once per process, so the shared bus and vcan0 use
// different devices: CAN1: and CAN2: on @bench, CAN3: and CAN4: on vcan0.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "can_api.h"
#include "ratio_report.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/can_driver.h"

namespace {

constexpr uint64_t kBurst = 256;  // well below the 4096-frame queue and vcan0's socket buffer
constexpr uint32_t kFrameId = 0x100;
constexpr uint32_t kAckId = 0x7FF;
constexpr int kDeadlineMs = 30000;                         // only a hang misses it
constexpr double kWireTimeOfABurstNs = kBurst * 111000.0;  // 8-byte frames at 1 Mbit/s
constexpr int kReaderCounts[] = {1, 7, 15};                // with the sender: 2, 8 and 16 nodes
constexpr int kMostReaders = 15;

struct Bus {
    const char* name;
    uint8_t sender;
    uint8_t reader;
};
constexpr Bus kSharedBus = {"SharedBus", 1, 2};
constexpr Bus kVcan = {"Vcan0", 3, 4};

CAN_Message Frame(uint32_t id, uint64_t sequence) {
    CAN_Message message = {};
    message.ID = id;
    message.DLC = 8;
    std::memcpy(message.Data, &sequence, sizeof sequence);
    return message;
}

uint64_t SequenceOf(const CAN_Message& message) {
    uint64_t sequence;
    std::memcpy(&sequence, message.Data, sizeof sequence);
    return sequence;
}

bool Open(uint8_t port) {
    return CAN_Init(0, port) == CAN_OK && CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_1M) == CAN_OK;
}

// Waits up to `timeoutMs` for a frame on `port` or for `stop` to become
// readable (or closed); true with a frame in `message`.
bool ReceiveWaiting(uint8_t port, CAN_Message& message, int timeoutMs, int stop = -1) {
    while (CAN_ReceiveMsg(0, port, &message) != CAN_OK) {
        pollfd wait[2] = {{telmira_can_wait_descriptor(port), POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(wait, stop < 0 ? 1 : 2, timeoutMs) <= 0 || wait[1].revents != 0) return false;
    }
    return true;
}

// The reader process: counts the sender's frames on `port` (other readers'
// answers pass by), answers each burst's last frame when `acknowledging`,
// and when its standard input closes takes what is still on the way and
// writes the count to its standard output.
int Read(uint8_t port, bool acknowledging) {
    if (!Open(port)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    uint64_t received = 0;
    CAN_Message message;
    while (ReceiveWaiting(port, message, kDeadlineMs, STDIN_FILENO)) {
        if (message.ID != kFrameId) continue;
        ++received;
        if (acknowledging && SequenceOf(message) % kBurst == kBurst - 1) {
            const CAN_Message ack = Frame(kAckId, received);
            CAN_SendMsg(0, port, &ack);
        }
    }
    while (ReceiveWaiting(port, message, 200)) received += message.ID == kFrameId ? 1 : 0;
    std::printf("%llu\n", static_cast<unsigned long long>(received));
    CAN_Reset(0, port);
    return 0;
}

// A reader started afresh from this program (a fork of a process with the
// driver's threads may not use the driver), ready once constructed.
class ReaderProcess {
public:
    ReaderProcess(uint8_t port, bool acknowledging) {
        int toReader[2], fromReader[2];
        if (pipe2(toReader, O_CLOEXEC) != 0 || pipe2(fromReader, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toReader[0], STDIN_FILENO);
            dup2(fromReader[1], STDOUT_FILENO);
            const std::string portText = std::to_string(port);
            execl("/proc/self/exe", "shared_bus_bench", "read", portText.c_str(), acknowledging ? "ack" : "count",
                  nullptr);
            _exit(127);
        }
        close(toReader[0]);
        close(fromReader[1]);
        stop_ = toReader[1];
        output_ = fdopen(fromReader[0], "r");
        char line[16];
        ready_ = pid_ > 0 && output_ != nullptr && std::fgets(line, sizeof line, output_) != nullptr;
    }
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    bool ready() const { return ready_; }

    // Ends the reader and returns the frames it received.
    uint64_t Stop() {
        close(stop_);
        unsigned long long received = 0;
        if (output_ == nullptr || std::fscanf(output_, "%llu", &received) != 1) received = 0;
        if (output_ != nullptr) std::fclose(output_);
        int status;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        return received;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    FILE* output_ = nullptr;
    bool ready_ = false;
};

// A send that the backend refuses for the moment (a full socket queue) is
// made again, so both backends carry every frame of the burst.
void SendBurst(uint8_t port, uint64_t& sequence) {
    for (const uint64_t end = sequence + kBurst; sequence < end;) {
        const CAN_Message message = Frame(kFrameId, sequence);
        if (CAN_SendMsg(0, port, &message) == CAN_OK) ++sequence;
    }
}

// Every reader's answer to the burst just sent.
bool AwaitAcks(uint8_t port, int readers) {
    CAN_Message ack;
    for (int answered = 0; answered < readers;) {
        if (!ReceiveWaiting(port, ack, kDeadlineMs)) return false;
        answered += ack.ID == kAckId ? 1 : 0;
    }
    return true;
}

// The readers are started and stopped outside the timing.
void Exchange(benchmark::State& state, const Bus& bus, bool acknowledged) {
    const int readerCount = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<ReaderProcess>> readers;
    bool ready = true;
    for (int i = 0; i < readerCount; ++i) {
        readers.push_back(std::make_unique<ReaderProcess>(bus.reader, acknowledged));
        ready = ready && readers.back()->ready();
    }
    uint64_t sent = 0;
    if (!ready) state.SkipWithError("a reader process did not start");
    for (auto _ : state) {
        if (!ready) break;
        SendBurst(bus.sender, sent);
        if (acknowledged && !AwaitAcks(bus.sender, readerCount)) {
            state.SkipWithError("no answer from a reader");
            break;
        }
    }
    uint64_t received = 0;
    for (auto& reader : readers) received += reader->Stop();
    const uint64_t due = sent * static_cast<uint64_t>(readerCount);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    // What the readers got, including what was still on its way when sending stopped, per second of sending.
    state.counters["received/s"] = benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
    state.counters["not_received"] = static_cast<double>(due - std::min(due, received));
}

void Register(const Bus& bus) {
    for (const char* mode : {"Acknowledged", "FullSpeed"}) {
        const bool acknowledged = std::strcmp(mode, "Acknowledged") == 0;
        auto* registered = benchmark::RegisterBenchmark(
            (std::string(bus.name) + "/" + mode).c_str(),
            [bus, acknowledged](benchmark::State& state) { Exchange(state, bus, acknowledged); });
        registered->UseRealTime()->ArgName("readers");
        for (int readers : kReaderCounts) registered->Arg(readers);
    }
}

std::string Name(const char* bus, const char* mode, int readers) {
    return std::string(bus) + "/" + mode + "/readers:" + std::to_string(readers) + "/real_time";
}

// A burst to 15 readers against 15 bursts to one: each reader costs no
// more as the bus fills.
telmira::bench::Figure PerReaderGrowth(const char* mode) {
    return {.what = std::string("shared bus, ") + mode + " burst to 15 readers / 15 x to 1",
            .benchmark = Name("SharedBus", mode, kMostReaders),
            .goalHigh = 1,
            .floorBenchmark = Name("SharedBus", mode, 1),
            .floorFactor = kMostReaders};
}

// From 2 to 16 nodes the shared bus's burst time grows no more than vcan0's.
telmira::bench::Figure GrowthAgainstVcan(const char* mode) {
    return {.what = std::string(mode) + " burst, 15 readers / 1: shared bus / vcan0",
            .benchmark = Name("SharedBus", mode, kMostReaders),
            .goalHigh = 1,
            .unit = "x",
            .floorBenchmark = Name("SharedBus", mode, 1),
            .baseBenchmark = Name("Vcan0", mode, kMostReaders),
            .baseFloorBenchmark = Name("Vcan0", mode, 1)};
}

std::vector<telmira::bench::Figure> Figures(bool withVcan) {
    std::vector<telmira::bench::Figure> figures = {
        {.what = "shared bus, acknowledged burst / its wire time at 1 Mbit/s",
         .benchmark = Name("SharedBus", "Acknowledged", 1),
         .floorConstant = kWireTimeOfABurstNs,
         .goalHigh = 1},
    };
    for (const char* mode : {"Acknowledged", "FullSpeed"}) figures.push_back(PerReaderGrowth(mode));
    if (!withVcan) return figures;
    for (const char* mode : {"Acknowledged", "FullSpeed"}) {
        figures.push_back(GrowthAgainstVcan(mode));
        for (int readers : kReaderCounts) {
            figures.push_back({.what = std::string(mode) + " burst, " + std::to_string(readers) +
                                       " readers: shared bus / vcan0",
                               .benchmark = Name("SharedBus", mode, readers),
                               .goalHigh = 1,
                               .floorBenchmark = Name("Vcan0", mode, readers)});
        }
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
        return Read(static_cast<uint8_t>(std::atoi(argv[2])), std::strcmp(argv[3], "ack") == 0);
    }
    char dir[] = "/tmp/telmira-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    const bool withVcan = if_nametoindex("vcan0") != 0;
    setenv(telmira::platform::can::kDeviceMappingVariable,
           withVcan ? "CAN1:=@bench,CAN2:=@bench,CAN3:=vcan0,CAN4:=vcan0" : "CAN1:=@bench,CAN2:=@bench", 1);
    if (!Open(kSharedBus.sender) || (withVcan && !Open(kVcan.sender))) return 1;
    Register(kSharedBus);
    if (withVcan) Register(kVcan);
    const int status = telmira::bench::RunAndReport(argc, argv, Figures(withVcan));
    CAN_Reset(0, kSharedBus.sender);
    if (withVcan) CAN_Reset(0, kVcan.sender);
    unlink((std::string(dir) + "/telmira-can-bench").c_str());
    rmdir(dir);
    return status;
}
