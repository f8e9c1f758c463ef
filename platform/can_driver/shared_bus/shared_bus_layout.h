// SPDX-License-Identifier: MIT
// The memory of a shared bus, as every process of its user maps it: a header
// with the bus lock, then one slot per node, each with its receive queue.
// Only fixed-size fields and lock-free atomics live here, at offsets pinned
// below, so that the layout means the same to every process that maps it,
// 32-bit or 64-bit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {

constexpr uint64_t kSharedBusMagic = 0x314D'4C45'5453'5542;  // "BUSTELM1", little-endian
// 2: each node's slot holds its bit rate and transmit errors.
// 3: the same for 32-bit and 64-bit processes: the bus lock is a word of its own.
constexpr uint32_t kSharedBusVersion = 3;
constexpr unsigned kSharedBusNodes = 16;  // open devices per bus, across all processes

// Byte locks on the file (open-file-description locks, which the kernel
// drops when the process dies): the owner of node n holds byte n, and each
// mapping of the file holds the byte of a locker of its own, which the bus
// lock names its holder by (bus_lock.h).
constexpr uint32_t kBusLockers = 1023;  // mappings of one bus at a time, across all processes
constexpr int64_t LockerByteOffset(uint32_t locker) { return kSharedBusNodes + locker - 1; }

// The bus lock's word: the holder's locker (0 while free), a count of the
// takings, and whether anyone sleeps on the word waiting for it.
constexpr uint32_t kLockHolder = 0x0000'03FF;
constexpr uint32_t kLockTakings = 0x7FFF'FC00;
constexpr uint32_t kLockWaiters = 0x8000'0000;
constexpr uint32_t kOneTaking = kLockHolder + 1;
static_assert(kBusLockers == kLockHolder, "every locker can be named in the word");

constexpr uint32_t LockHolder(uint32_t word) { return word & kLockHolder; }
// The word once `locker` has taken the lock after `word`: nobody marked waiting.
constexpr uint32_t TakenLockWord(uint32_t word, uint32_t locker) {
    return ((word + kOneTaking) & kLockTakings) | locker;
}

// A queued frame with its send time.
struct SharedFrame {
    int64_t sentSeconds;
    int64_t sentNanoseconds;
    uint32_t id;
    uint8_t flags;  // kSharedExtended, kSharedRemote
    uint8_t dlc;
    uint8_t data[kMaxDataLength];
    uint8_t unused[2];
};
static_assert(sizeof(SharedFrame) == 32, "two frames per cache line");

constexpr uint8_t kSharedExtended = 1;
constexpr uint8_t kSharedRemote = 2;

constexpr uint32_t kNodeFree = 0;
constexpr uint32_t kNodeOpen = 1;

// Senders write a node's queue with the bus locked; its owner reads it
// without the lock: `written` and `read` count frames, so the queue holds
// written - read frames and each index is changed by one store only.
struct alignas(64) SharedNode {
    std::atomic<uint32_t> state;     // kNodeFree or kNodeOpen; changed with the bus locked
    std::atomic<uint32_t> sleeping;  // 1 while the owner's waker waits on `signal`
    std::atomic<uint32_t> signal;    // the futex word senders bump to wake it
    std::atomic<uint64_t> filter;    // acceptance code | mask << 32, set by the owner
    std::atomic<uint64_t> overruns;  // frames dropped because the queue was full
    std::atomic<uint32_t> bitRate;   // bit/s, 0 while never set; set by the owner
    // Changed by the owner's sends, with the bus locked.
    std::atomic<uint32_t> transmitErrors;
    // 1 + the processor of the sender that last woke the owner's waker, 0
    // while unknown (a process of an earlier build wakes without it).
    std::atomic<uint32_t> senderProcessor;
    alignas(64) std::atomic<uint64_t> written;
    alignas(64) std::atomic<uint64_t> read;
    alignas(64) SharedFrame frames[kReceiveQueueFrames];
};

struct SharedBusHeader {
    uint64_t magic;
    uint32_t version;
    uint32_t owner;  // the user id of the bus's creator
    uint64_t size;   // of the whole file
    uint32_t nodes;
    uint32_t queueFrames;
    uint32_t lockers;
    std::atomic<uint32_t> lock;  // guards node states and senders' writes (bus_lock.h)
};

struct SharedBusMemory {
    SharedBusHeader header;
    SharedNode nodes[kSharedBusNodes];
};

// The layout, pinned: a field of another size or place on some ABI (a
// `long`, a pointer, an 8-byte field 4-aligned) stops the build.
static_assert(offsetof(SharedFrame, id) == 16 && offsetof(SharedFrame, data) == 22);
static_assert(offsetof(SharedNode, filter) == 16 && offsetof(SharedNode, overruns) == 24 &&
              offsetof(SharedNode, bitRate) == 32 && offsetof(SharedNode, transmitErrors) == 36 &&
              offsetof(SharedNode, senderProcessor) == 40);
static_assert(offsetof(SharedNode, written) == 64 && offsetof(SharedNode, read) == 128 &&
              offsetof(SharedNode, frames) == 192);
static_assert(sizeof(SharedNode) == 192 + kReceiveQueueFrames * sizeof(SharedFrame));
static_assert(offsetof(SharedBusHeader, size) == 16 && offsetof(SharedBusHeader, nodes) == 24 &&
              offsetof(SharedBusHeader, lockers) == 32 && offsetof(SharedBusHeader, lock) == 36 &&
              sizeof(SharedBusHeader) == 40);
static_assert(offsetof(SharedBusMemory, nodes) == 64 &&
              sizeof(SharedBusMemory) == 64 + kSharedBusNodes * sizeof(SharedNode));
static_assert(sizeof(std::atomic<uint32_t>) == 4 && sizeof(std::atomic<uint64_t>) == 8);

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "atomics without hidden locks, so that they work between processes");

}  // namespace telmira::platform::can
