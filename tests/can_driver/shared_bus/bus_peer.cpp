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
//   bus_peer faults HANDLER FAULT FILE [SECOND]
//                                      empty FILE, CAN1:'s bus file, once the
//                                      handler and buses below are set, and send;
//                                      then meet a SIGBUS of FAULT "mapping" (a
//                                      mapping of its own past its file's end)
//                                      or "signal" (sent to itself). HANDLER
//                                      "own" sets a SIGBUS handler of its own
//                                      before the open, "resetting" one with
//                                      SA_RESETHAND that returns, "chaining"
//                                      one after the open that calls the one
//                                      it replaced, "none" none. With SECOND,
//                                      CAN2: is opened on the bus SECOND after
//                                      that. Every run of the resetting or
//                                      chaining handler says so.
//   bus_peer fork-fault FILE           with CAN1: open on FILE, fork a child
//                                      that maps a file of its own where the
//                                      bus was and reads past its end; say how
//                                      the child ended
// Data frames carry their sequence number (little-endian, 8 bytes); an
// acknowledgement is a frame of kAckId carrying the frames received so far.
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
struct sigaction replaced;

// The first runs only: a handler called for ever would fill the disk.
void SayHandlerRuns() {
    constexpr char kRuns[] = "handler runs\n";
    static volatile sig_atomic_t said = 0;
    if (said >= 100) return;
    said = said + 1;
    if (write(STDOUT_FILENO, kRuns, sizeof kRuns - 1) < 0) _exit(5);
}

void OwnHandler(int) {
    ownHandlerRuns = ownHandlerRuns + 1;
    siglongjmp(faultReturn, 1);
}

void ReturningHandler(int) { SayHandlerRuns(); }

void ChainingHandler(int signal, siginfo_t* info, void* context) {
    SayHandlerRuns();
    if ((replaced.sa_flags & SA_SIGINFO) != 0) return replaced.sa_sigaction(signal, info, context);
    if (replaced.sa_handler != SIG_DFL && replaced.sa_handler != SIG_IGN) replaced.sa_handler(signal);
}

void SetHandler(void (*handler)(int), int flags) {
    struct sigaction own {};
    own.sa_handler = handler;
    own.sa_flags = flags;
    sigaction(SIGBUS, &own, nullptr);
}

void SetChainingHandler() {
    struct sigaction own {};
    own.sa_sigaction = ChainingHandler;
    own.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &own, &replaced);
}

// A file of one page in `folder`, already gone from it; -1 if none.
int OnePageFile(const char* folder) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/own-XXXXXX", folder);
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    unlink(path);
    return ftruncate(fd, 4096) == 0 ? fd : -1;
}

// Touches a page of a mapping past its file's end, in `folder`. Nothing
// here owns memory: the own handler jumps out of it.
void FaultOnOwnFile(const char* folder) {
    const int fd = OnePageFile(folder);
    if (fd < 0) return;
    void* memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED || ftruncate(fd, 0) != 0) return;
    *static_cast<volatile char*>(memory) = 1;
}

std::string FolderOf(const std::string& file) { return file.substr(0, file.rfind('/')); }

int Faults(const std::string& handler, const std::string& fault, const std::string& file, const std::string& second) {
    if (handler == "own") SetHandler(OwnHandler, 0);
    if (handler == "resetting") SetHandler(ReturningHandler, SA_RESETHAND);
    if (!Open()) return 1;
    if (handler == "chaining") SetChainingHandler();
    if (!second.empty() && (telmira_can_map_device(2, ("@" + second).c_str()) != 0 || CAN_Init(0, 2) != CAN_OK)) {
        return 1;
    }
    // Emptied only now: a thread of the driver's that meets the lost pages
    // while the chaining handler is in front would make it run for a fault
    // the guard mends, which is not the fault this case counts.
    if (truncate(file.c_str(), 0) != 0) return 1;
    const CAN_Message message = SequenceFrame(0x100, 0);
    const int32_t result = CAN_SendMsg(0, 1, &message);
    std::printf("send result %d error %u\n", result, static_cast<unsigned>(GetLastError()));
    std::fflush(stdout);
    const std::string folder = FolderOf(file);  // not made where the own handler jumps out
    if (sigsetjmp(faultReturn, 1) == 0) {
        if (fault == "mapping") FaultOnOwnFile(folder.c_str());
        if (fault == "signal") raise(SIGBUS);
    }
    std::printf("own handler ran %d times\n", static_cast<int>(ownHandlerRuns));
    return 0;
}

// Where the file of inode `inode` is mapped in this process; 0 if nowhere.
uintptr_t MappingOf(ino_t inode) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return 0;
    uintptr_t start = 0;
    unsigned long from, to, offset, mapped;
    char line[4096];
    while (start == 0 && std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::sscanf(line, "%lx-%lx %*s %lx %*s %lu", &from, &to, &offset, &mapped) == 4 && mapped == inode) {
            start = from;
        }
    }
    std::fclose(maps);
    return start;
}

// In the child: a mapping of 1 MB of a one-page file where the bus was.
// Its second page is past the file's end: reading it must end the child by
// SIGBUS, as it would in a process that never had a bus.
int ReadPastOwnFile(uintptr_t where, const char* folder) {
    constexpr std::size_t kWindow = 1 << 20;
    const int fd = OnePageFile(folder);
    void* memory = fd < 0 ? MAP_FAILED
                          : mmap(reinterpret_cast<void*>(where), kWindow, PROT_READ | PROT_WRITE,
                                 MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    if (memory == MAP_FAILED) {
        std::printf("no mapping where the bus was: %s\n", std::strerror(errno));
        return 2;
    }
    volatile char* bytes = static_cast<volatile char*>(memory);
    bytes[0] = 'M';
    const int pastTheEnd = bytes[4096];
    std::printf("read %d past the end of its own file; its first byte reads %d\n", pastTheEnd, bytes[0]);
    return 1;
}

int ForkFault(const std::string& file) {
    struct stat bus;
    if (!Open() || stat(file.c_str(), &bus) != 0) return 1;
    const uintptr_t where = MappingOf(bus.st_ino);
    if (where == 0) return 1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) _exit(ReadPastOwnFile(where, FolderOf(file).c_str()));
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    if (WIFSIGNALED(status)) std::printf("the child ended by signal %d\n", WTERMSIG(status));
    if (WIFEXITED(status)) std::printf("the child exited with %d\n", WEXITSTATUS(status));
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
    if (command == "faults" && (argc == 5 || argc == 6))
        return Faults(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
    if (command == "fork-fault" && argc == 3) return ForkFault(argv[2]);
    std::fprintf(
        stderr,
        "usage: bus_peer open | flood ID COUNT | bursts ID COUNT BURST | cycle COUNT PATH | faults HANDLER FAULT "
        "FILE [SECOND] | fork-fault FILE\n");
    return 64;
}
