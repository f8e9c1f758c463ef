// SPDX-License-Identifier: MIT
// Frames per second from one process to another over the shared bus: a
// reader that acknowledges every burst of 1000 frames (nothing lost), and a
// sender at full speed (what the reader gets of it). A bus in a private
// runtime folder; the vcan side of the comparison runs in the VM.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "can_api.h"
#include "telmira_platform/can_devices.h"

namespace {

constexpr uint64_t kFrames = 1000000;
constexpr uint64_t kBurst = 1000;
constexpr uint32_t kAckId = 0x7FF;

CAN_Message Frame(uint32_t id, uint64_t sequence) {
    CAN_Message message = {};
    message.ID = id;
    message.DLC = 8;
    std::memcpy(message.Data, &sequence, sizeof sequence);
    return message;
}

bool Open(uint8_t port) {
    return CAN_Init(0, port) == CAN_OK && CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_1M) == CAN_OK;
}

bool ReceiveWaiting(uint8_t port, CAN_Message& message) {
    while (CAN_ReceiveMsg(0, port, &message) != CAN_OK) {
        pollfd wait{telmira_can_wait_descriptor(port), POLLIN, 0};
        if (poll(&wait, 1, 60000) != 1) return false;
    }
    return true;
}

// The reader: CAN2:, acknowledging each burst when `acknowledge`, until the
// last frame arrives; at full speed it reads until it is killed.
int Read(bool acknowledge) {
    if (!Open(2)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (uint64_t received = 0;;) {
        CAN_Message message;
        if (!ReceiveWaiting(2, message)) return 1;
        ++received;
        if (acknowledge && (received % kBurst == 0)) {
            const CAN_Message ack = Frame(kAckId, received);
            CAN_SendMsg(0, 2, &ack);
            if (received == kFrames) break;
        }
    }
    return 0;
}

double Send(bool acknowledged) {
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t sequence = 0; sequence < kFrames; ++sequence) {
        const CAN_Message message = Frame(0x100, sequence);
        CAN_SendMsg(0, 1, &message);
        if (acknowledged && (sequence + 1) % kBurst == 0) {
            CAN_Message ack;
            do {
                if (!ReceiveWaiting(1, ack)) return 0;
            } while (ack.ID != kAckId);
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return kFrames / elapsed.count();
}

// Runs the reader as a program of its own (this one, started afresh: a
// fork of a process with threads may not use the driver); the parent sends
// once it is ready.
double Measure(bool acknowledged) {
    int ready[2];
    if (pipe(ready) != 0) return 0;
    const pid_t reader = fork();
    if (reader == 0) {
        dup2(ready[1], STDOUT_FILENO);
        execl("/proc/self/exe", "shared_bus_bench", "read", acknowledged ? "acknowledged" : "full", nullptr);
        _exit(127);
    }
    char line[8];
    if (read(ready[0], line, sizeof line) <= 0) return 0;
    const double rate = Send(acknowledged);
    if (!acknowledged) kill(reader, SIGKILL);
    int status;
    waitpid(reader, &status, 0);
    close(ready[0]);
    close(ready[1]);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) return Read(std::strcmp(argv[2], "acknowledged") == 0);
    char dir[] = "/tmp/telmira-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    setenv("TELMIRA_CAN_DEVICES", "CAN1:=@bench,CAN2:=@bench", 1);
    if (!Open(1)) return 1;
    const double acknowledged = Measure(true);
    const double fullSpeed = Measure(false);
    std::printf("shared bus, two processes, 8-byte frames:\n");
    std::printf("  acknowledged bursts of %llu: %.0f frames/s\n", static_cast<unsigned long long>(kBurst), acknowledged);
    std::printf("  sender at full speed:       %.0f frames/s sent\n", fullSpeed);
    CAN_Reset(0, 1);
    std::string file = std::string(dir) + "/telmira-can-bench";
    unlink(file.c_str());
    rmdir(dir);
    return acknowledged > 0 && fullSpeed > 0 ? 0 : 1;
}
