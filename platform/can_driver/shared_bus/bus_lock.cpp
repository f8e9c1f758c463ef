// SPDX-License-Identifier: MIT
#include "bus_lock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace telmira::platform::can {
namespace {

// An open-file-description lock on the locker's byte: held while the
// description is open, in whichever process, and dropped when it closes.
bool LockerByte(int fd, uint32_t locker, short command, short type, short* found = nullptr) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = LockerByteOffset(locker);
    lock.l_len = 1;
    if (fcntl(fd, command, &lock) != 0) return false;
    if (found != nullptr) *found = lock.l_type;
    return true;
}

constexpr bool kAsking = true;  // the kernel, with a system call
constexpr bool kWithoutAsking = false;

// Whether the holder's process still has its locker. The caller's own
// locker is never its holder's (one taking at a time per locker), so a word
// that names it was left by a process that had it before and died.
bool HolderIsAlive(int fd, uint32_t holder, uint32_t self, bool ask) {
    if (holder == self) return false;
    if (!ask) return true;
    short found = F_UNLCK;
    return !LockerByte(fd, holder, F_OFD_GETLK, F_WRLCK, &found) || found != F_UNLCK;
}

// Not the private futex operations: the word is in memory other processes map.
void Sleep(std::atomic<uint32_t>& word, uint32_t seen) {
    constexpr auto kNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(kBusLockCheckPeriod).count();
    const timespec period{kNanoseconds / 1000000000, kNanoseconds % 1000000000};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, seen, &period, nullptr, 0);
}

bool TryTake(std::atomic<uint32_t>& word, uint32_t& seen, uint32_t locker, uint32_t waiters) {
    return word.compare_exchange_strong(seen, TakenLockWord(seen, locker) | waiters, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

}  // namespace

// A taker that slept marks the word as slept on, since others may still
// sleep there: its release then wakes one of them.
BusLockTaking TakeBusLock(std::atomic<uint32_t>& word, uint32_t locker, int fd, const std::function<bool()>& intact) {
    uint32_t seen = word.load(std::memory_order_relaxed);
    uint32_t waiters = 0;
    for (;;) {
        const uint32_t holder = LockHolder(seen);
        if (holder == 0) {
            if (TryTake(word, seen, locker, waiters)) return BusLockTaking::kTaken;
            continue;
        }
        if (!HolderIsAlive(fd, holder, locker, kWithoutAsking)) {
            // Others may sleep on the dead holder's word: the release wakes them.
            if (TryTake(word, seen, locker, waiters | (seen & kLockWaiters))) return BusLockTaking::kTakenFromTheDead;
            continue;
        }
        if ((seen & kLockWaiters) == 0 &&
            !word.compare_exchange_weak(seen, seen | kLockWaiters, std::memory_order_relaxed))
            continue;
        waiters = kLockWaiters;
        Sleep(word, seen | kLockWaiters);
        const uint32_t now = word.load(std::memory_order_relaxed);
        if (now == (seen | kLockWaiters)) {  // no change in a whole period, as a rule
            if (!HolderIsAlive(fd, holder, locker, kAsking)) {
                seen = now;
                if (TryTake(word, seen, locker, waiters)) return BusLockTaking::kTakenFromTheDead;
                continue;
            }
            if (!intact()) return BusLockTaking::kFileChanged;
        }
        seen = now;
    }
}

void ReleaseBusLock(std::atomic<uint32_t>& word) {
    const uint32_t held = word.fetch_and(kLockTakings, std::memory_order_release);
    if ((held & kLockWaiters) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

uint32_t TakeLocker(int fd) {
    for (uint32_t locker = 1; locker <= kBusLockers; ++locker) {
        if (LockerByte(fd, locker, F_OFD_SETLK, F_WRLCK)) return locker;
    }
    return 0;
}

}  // namespace telmira::platform::can
