// SPDX-License-Identifier: MIT
// The memory of a shared bus, as every process of its user maps it: a header
// with the bus lock, then one slot per node, each with its receive queue.
// Only lock-free atomics and a process-shared robust mutex live here, so that
// the layout means the same in every process that maps it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {

constexpr uint64_t kSharedBusMagic = 0x314D'4C45'5453'5542;  // "BUSTELM1", little-endian
constexpr uint32_t kSharedBusVersion = 2;                    // 2: each node's bit rate and transmit errors
constexpr unsigned kSharedBusNodes = 16;                     // open devices per bus, across all processes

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
    std::atomic<uint32_t> state;           // kNodeFree or kNodeOpen; changed with the bus locked
    std::atomic<uint32_t> sleeping;        // 1 while the owner's waker waits on `signal`
    std::atomic<uint32_t> signal;          // the futex word senders bump to wake it
    std::atomic<uint32_t> bitRate;         // bit/s, 0 while never set; set by the owner, read by senders
    std::atomic<uint64_t> filter;          // acceptance code | mask << 32, set by the owner
    std::atomic<uint64_t> overruns;        // frames dropped because the queue was full
    std::atomic<uint32_t> transmitErrors;  // changed by the owner's sends, with the bus locked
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
    pthread_mutex_t mutex;  // robust, process-shared: guards node states and senders' writes
};

struct SharedBusMemory {
    SharedBusHeader header;
    SharedNode nodes[kSharedBusNodes];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "atomics without hidden locks, so that they work between processes");

}  // namespace telmira::platform::can
