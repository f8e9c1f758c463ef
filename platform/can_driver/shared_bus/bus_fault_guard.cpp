// SPDX-License-Identifier: MIT
#include "bus_fault_guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {
namespace {

// A bus file per open device, and as many again while devices are opened
// and closed around their handles' ends.
constexpr int kGuards = 4 * kLastDevice;

// One guarded mapping, as the handler reads it: `start` is stored last
// when the guard is set up and first when it is given back.
struct Guard {
    std::atomic<bool> taken{false};
    std::atomic<uintptr_t> start{0};  // 0 while unused
    std::atomic<std::size_t> length{0};
    std::atomic<int> fd{-1};
    std::atomic<bool> replacing{false};   // a handler is mapping zeros over it
    std::atomic<uintptr_t> zerosFrom{0};  // where its zero pages begin; its end while it has none
    std::atomic<bool> lost{false};
    std::atomic<int64_t> lostAtSize{0};
};

constinit Guard guards[kGuards];
constinit std::mutex installing;
struct sigaction passedOn;                     // the program's handler when ours was put in front of it
constexpr struct sigaction kDefaultAction {};  // SIG_DFL

// The threads passing a signal on to the program's handler, by id (0: a
// free slot); more at once than there are slots go unmarked.
constexpr int kPassingThreads = 16;
constinit std::atomic<pid_t> passing[kPassingThreads];

const uintptr_t kPageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));

Guard* GuardCovering(uintptr_t address) {
    for (Guard& guard : guards) {
        const uintptr_t start = guard.start.load(std::memory_order_acquire);
        if (start != 0 && address - start < guard.length.load()) return &guard;
    }
    return nullptr;
}

// The system call itself: a sanitizer's mmap would take the new pages for
// a write racing with the accesses of other threads, which read the same
// zeros either way. Where there is mmap2 (32-bit x86 and the like), the
// call named mmap is the old one that takes its arguments in memory.
#ifdef SYS_mmap2
constexpr long kMapCall = SYS_mmap2;  // its offset counts pages; ours is 0 either way
#else
constexpr long kMapCall = SYS_mmap;
#endif

bool MapZeros(uintptr_t from, std::size_t length) {
    const long mapped =
        syscall(kMapCall, from, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return mapped != -1;
}

// Zeros from the faulting page, or from the file's end if that comes
// first, up to the zeros already there. False when mmap fails.
bool MapZerosOverLostPages(Guard& guard, uintptr_t address) {
    if (guard.replacing.exchange(true)) return true;  // another thread's handler is at it: the access runs again
    const uintptr_t start = guard.start.load();
    uintptr_t from = address & ~(kPageSize - 1);
    int64_t size = 0;
    struct stat status;
    if (fstat(guard.fd.load(), &status) == 0) {
        size = status.st_size;
        if (size >= 0 && static_cast<uint64_t>(size) < guard.length.load())
            from = std::min(from, start + (static_cast<uintptr_t>(size) + kPageSize - 1) / kPageSize * kPageSize);
    }
    const uintptr_t to = guard.zerosFrom.load();
    const bool mapped = from >= to || MapZeros(from, to - from);
    if (mapped) {
        guard.zerosFrom.store(std::min(from, to));
        guard.lostAtSize.store(size);
        guard.lost.store(true);
    }
    guard.replacing.store(false);
    return mapped;
}

// The default action, which a fault takes even when ignored: the signal
// is blocked here, and is delivered again on return.
void TakeDefaultAction(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

std::atomic<pid_t>* PassingSlotOf(pid_t thread) {
    for (std::atomic<pid_t>& slot : passing) {
        if (slot.load() == thread) return &slot;
    }
    return nullptr;
}

// The program's handler, under the mask the system would have given it.
void CallAsTheSystemWould(const struct sigaction& handler, int signal, siginfo_t* info, void* context) {
    sigset_t mask;
    if (context != nullptr) {
        mask = static_cast<ucontext_t*>(context)->uc_sigmask;
    } else {
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    }
    sigorset(&mask, &mask, &handler.sa_mask);
    if ((handler.sa_flags & SA_NODEFER) == 0) sigaddset(&mask, signal);
    sigset_t ours;
    pthread_sigmask(SIG_SETMASK, &mask, &ours);
    if ((handler.sa_flags & SA_SIGINFO) != 0) {
        handler.sa_sigaction(signal, info, context);
    } else {
        handler.sa_handler(signal);
    }
    pthread_sigmask(SIG_SETMASK, &ours, nullptr);
}

// As if this handler had never been put in front of the program's. A
// program's handler that calls the one it replaced (this one) or raises
// the signal again comes back here while it runs: the signal then takes
// its default action instead of going round for ever.
void PassOn(int signal, siginfo_t* info, void* context) {
    const pid_t thread = gettid();
    if (PassingSlotOf(thread) != nullptr) return TakeDefaultAction(signal);
    const struct sigaction handler = passedOn;
    const bool sentByProcess = info->si_code <= 0;
    if (handler.sa_handler == SIG_IGN && sentByProcess) return;
    if (handler.sa_handler == SIG_DFL || handler.sa_handler == SIG_IGN) return TakeDefaultAction(signal);
    if ((handler.sa_flags & SA_RESETHAND) != 0) passedOn = kDefaultAction;
    std::atomic<pid_t>* slot = PassingSlotOf(0);
    pid_t free = 0;
    if (slot != nullptr && !slot->compare_exchange_strong(free, thread)) slot = nullptr;
    CallAsTheSystemWould(handler, signal, info, context);
    if (slot != nullptr) slot->store(0);
}

void OnBusFault(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    Guard* guard = info->si_code == BUS_ADRERR ? GuardCovering(reinterpret_cast<uintptr_t>(info->si_addr)) : nullptr;
    const bool mended = guard != nullptr && MapZerosOverLostPages(*guard, reinterpret_cast<uintptr_t>(info->si_addr));
    if (!mended) PassOn(signal, info, context);
    errno = savedErrno;
}

// Puts the handler in front of whatever the program has now, unless it
// is there already.
bool InstallHandler() {
    std::lock_guard lock(installing);
    struct sigaction current;
    if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == OnBusFault) return true;
    passedOn = current;
    struct sigaction ours {};
    ours.sa_sigaction = OnBusFault;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    return sigaction(SIGBUS, &ours, nullptr) == 0;
}

Guard* TakeGuard() {
    for (Guard& guard : guards) {
        if (!guard.taken.exchange(true)) return &guard;
    }
    return nullptr;
}

void Release(Guard& guard) {
    void* address = reinterpret_cast<void*>(guard.start.load());
    const std::size_t length = guard.length.load();
    const bool firstPageLost = guard.zerosFrom.load() == guard.start.load();
    guard.start.store(0);
    if (firstPageLost) {
        mmap(address, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
    } else {
        munmap(address, length);
    }
    guard.taken.store(false);
}

// A forked child has copies of the parent's mappings, which are not its
// own: they go with their guards, so that a mapping the child makes later
// where one of them was is not taken for a bus (and every guard is free
// again in every generation). A guard another thread was setting up at
// the fork has no thread to finish it.
void AfterForkInChild() {
    for (Guard& guard : guards) {
        if (guard.start.load() != 0) {
            Release(guard);
        } else {
            guard.taken.store(false);
        }
    }
    for (std::atomic<pid_t>& slot : passing) slot.store(0);
}

// At load, before any mapping is made.
[[maybe_unused]] const bool kForkHandled = pthread_atfork(nullptr, nullptr, AfterForkInChild) == 0;

}  // namespace

void* MapGuarded(int fd, std::size_t length) {
    Guard* guard = TakeGuard();
    if (guard == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = InstallHandler() ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (memory == MAP_FAILED) {
        guard->taken.store(false);
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    guard->fd.store(fd);
    guard->length.store(length);
    guard->zerosFrom.store(start + length);
    guard->lost.store(false);
    guard->start.store(start, std::memory_order_release);
    return memory;
}

void UnmapGuarded(void* address) { Release(guards[GuardOf(address)]); }

int GuardOf(const void* address) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(address);
    for (int index = 0; index < kGuards; ++index) {
        if (guards[index].start.load() == start) return index;
    }
    return -1;
}

int64_t LostAtSize(int guard) { return guards[guard].lost.load() ? guards[guard].lostAtSize.load() : -1; }

}  // namespace telmira::platform::can
