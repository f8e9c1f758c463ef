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
// Data frames carry their sequence number (little-endian, 8 bytes); an
// acknowledgement is a frame of kAckId carrying the frames received so far.
#include <poll.h>
#include <sys/stat.h>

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
    std::fprintf(stderr, "usage: bus_peer open | flood ID COUNT | bursts ID COUNT BURST | cycle COUNT PATH\n");
    return 64;
}
