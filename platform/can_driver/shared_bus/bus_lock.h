// SPDX-License-Identifier: MIT
// The bus lock: a 32-bit futex word in the bus file, the same for 32-bit
// and 64-bit processes (a pthread mutex is laid out differently by each).
// What the word holds is in shared_bus_layout.h: the holder's locker (each
// mapping of the file holds the byte lock of a locker of its own, which the
// kernel drops when the process dies), a count of takings, and whether
// anyone sleeps on it.
//
// Owner death: a waiter sleeps at most kBusLockCheckPeriod at a time, and
// then asks the kernel whether the holder's locker byte is still locked; if
// it is not, the holder's process is gone, and the waiter takes the lock
// over. So a holder that dies holds the bus for at most one period (plus
// the waiter's way back onto a processor). A stopped holder (SIGSTOP) keeps
// its byte, and is waited for, as a slow one is. The count of takings makes
// a taking-over lose to any taking in between.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "shared_bus_layout.h"

namespace telmira::platform::can {

constexpr std::chrono::milliseconds kBusLockCheckPeriod{100};

enum class BusLockTaking {
    kTaken,
    kTakenFromTheDead,  // its holder died: what it guarded is as its last store left it
    kFileChanged,       // `intact` said so while waiting
};

// Takes the lock of the bus mapped through `fd` for `locker`, the locker
// whose byte `fd` holds; one taking at a time per locker. Waiting, it looks
// at `intact()` once a period, and gives up when that is false.
BusLockTaking TakeBusLock(std::atomic<uint32_t>& word, uint32_t locker, int fd, const std::function<bool()>& intact);

// No system call while nobody waits.
void ReleaseBusLock(std::atomic<uint32_t>& word);

// The first free locker of the bus mapped through `fd`, its byte now
// locked through `fd`; 0 when all are taken.
uint32_t TakeLocker(int fd);

}  // namespace telmira::platform::can
