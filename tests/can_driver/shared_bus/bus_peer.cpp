// SPDX-License-Identifier: MIT
// A node on a shared bus in a process of its own, for the cross-process
// tests. Its CAN1: is whatever TELMIRA_CAN_DEVICES maps it to.
//   bus_peer open                      open CAN1: and say how it went
//   bus_peer flood ID COUNT            send COUNT frames (0: until killed)
//   bus_peer bursts ID COUNT BURST     send COUNT frames, BURST at a time,
//                                      each burst once the last is acknowledged
//   bus_peer cycle COUNT PATH          open and close CAN1: COUNT times; each
//                                      time it is open, the bus it mapped must
//                                      be the file at PATH (exit 3 if not)
//   bus_peer faults HANDLER FAULT FILE empty FILE, CAN1:'s bus file, and send;
//                                      then meet a SIGBUS of FAULT "mapping" (a
//                                      mapping of its own past its file's end)
//                                      or "signal" (sent to itself). HANDLER
//                                      "own" sets a SIGBUS handler of its own
//                                      before the open, "none" none
// Data frames carry their sequence number (little-endian, 8 bytes); an
// acknowledgement is a frame of kAckId carrying the frames received so far.
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bus_protocol.h"
#include "can_api.h"
#include "process_files.h"
#include "telmira_platform/can_devices.h"

namespace {

using namespace telmira::test;

int OpenReport() {
    const int32_t result = CAN_Init(0, 1);
    std::printf("result %d error %u\n", result, static_cast<unsigned>(GetLastError()));
    return result == CAN_OK ? 0 : 1;
}

bool Open() {
    return CAN_Init(0, 1) == CAN_OK && CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, CAN_BAUD_500K) == CAN_OK;
}

bool SendSequence(uint32_t id, uint64_t sequence) {
    const CAN_Message message = SequenceFrame(id, sequence);
    return CAN_SendMsg(0, 1, &message) == CAN_OK;
}

int Flood(uint32_t id, uint64_t count) {
    if (!Open()) return 1;
    for (uint64_t sequence = 0; count == 0 || sequence < count; ++sequence) {
        if (!SendSequence(id, sequence)) return 1;
    }
    return 0;
}

// Waits for the acknowledgement of `sent` frames; other frames are skipped.
bool AwaitAck(uint64_t sent) {
    const int descriptor = telmira_can_wait_descriptor(1);
    for (;;) {
        CAN_Message message;
        while (CAN_ReceiveMsg(0, 1, &message) == CAN_OK) {
            if (message.ID == kAckId && SequenceOf(message) == sent) return true;
        }
        pollfd wait{descriptor, POLLIN, 0};
        if (poll(&wait, 1, kHangDeadlineMs) != 1) return false;
    }
}

int Bursts(uint32_t id, uint64_t count, uint64_t burst) {
    if (!Open()) return 1;
    for (uint64_t sequence = 0; sequence < count;) {
        for (uint64_t end = std::min(count, sequence + burst); sequence < end; ++sequence) {
            if (!SendSequence(id, sequence)) return 1;
        }
        if (!AwaitAck(sequence)) return 2;
    }
    return 0;
}

sigjmp_buf faultReturn;
volatile sig_atomic_t ownHandlerRuns = 0;

void OwnHandler(int) {
    ownHandlerRuns = ownHandlerRuns + 1;
    siglongjmp(faultReturn, 1);
}

// Touches a page of a mapping past its file's end, in `folder`. Nothing
// here owns memory: the own handler jumps out of it.
void FaultOnOwnFile(const char* folder) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/own-XXXXXX", folder);
    const int fd = mkstemp(path);
    unlink(path);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return;
    void* memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED || ftruncate(fd, 0) != 0) return;
    *static_cast<volatile char*>(memory) = 1;
}

int Faults(const std::string& handler, const std::string& fault, const std::string& file) {
    if (handler == "own") {
        struct sigaction own {};
        own.sa_handler = OwnHandler;
        sigaction(SIGBUS, &own, nullptr);
    }
    if (!Open() || truncate(file.c_str(), 0) != 0) return 1;
    const CAN_Message message = SequenceFrame(0x100, 0);
    const int32_t result = CAN_SendMsg(0, 1, &message);
    std::printf("send result %d error %u\n", result, static_cast<unsigned>(GetLastError()));
    std::fflush(stdout);
    const std::string folder = file.substr(0, file.rfind('/'));
    if (sigsetjmp(faultReturn, 1) == 0) {
        if (fault == "mapping") FaultOnOwnFile(folder.c_str());
        if (fault == "signal") raise(SIGBUS);
    }
    std::printf("own handler ran %d times\n", static_cast<int>(ownHandlerRuns));
    return 0;
}

uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 0); }

// Several cycling peers empty the bus again and again, so its file is
// removed and made anew while others open it. The mapping is found by
// inode: the name it shows is the one the file had when it was mapped,
// which a bus's maker gives it only later.
int Cycle(uint64_t count, const std::string& path) {
    int split = 0;
    for (uint64_t cycle = 0; cycle < count; ++cycle) {
        if (CAN_Init(0, 1) != CAN_OK) return 1;
        struct stat named;
        if (stat(path.c_str(), &named) != 0 || !MapsInode(named.st_ino)) split = 3;
        if (CAN_Reset(0, 1) != CAN_OK) return 1;
    }
    return split;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "open" && argc == 2) return OpenReport();
    if (command == "flood" && argc == 4) return Flood(static_cast<uint32_t>(Number(argv[2])), Number(argv[3]));
    if (command == "cycle" && argc == 4) return Cycle(Number(argv[2]), argv[3]);
    if (command == "bursts" && argc == 5) {
        return Bursts(static_cast<uint32_t>(Number(argv[2])), Number(argv[3]), Number(argv[4]));
    }
    if (command == "faults" && argc == 5) return Faults(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: bus_peer open | flood ID COUNT | bursts ID COUNT BURST | cycle COUNT PATH | faults HANDLER FAULT FILE\n");
    return 64;
}
