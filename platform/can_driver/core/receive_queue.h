// SPDX-License-Identifier: MIT
// A device's receive queue, the same for every backend: a fixed number of
// frames with their receive times, the newest dropped and counted when it is
// full, and an eventfd that is readable exactly while a frame waits, so that
// a program can sleep in poll() instead of reading in a loop. The eventfd
// follows the queue only once a program has asked for it: a reader that
// keeps up would otherwise pay two system calls a frame for a descriptor it
// never polls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "can_backend.h"
#include "frame_ring.h"

namespace telmira::platform::can {

class ReceiveQueue {
public:
    ReceiveQueue();
    ~ReceiveQueue();
    ReceiveQueue(const ReceiveQueue&) = delete;
    ReceiveQueue& operator=(const ReceiveQueue&) = delete;

    // In order, under one lock; a frame that finds the queue full is
    // dropped and counted.
    void Push(std::span<const ReceivedFrame> frames);
    void Push(const ReceivedFrame& frame) { Push(std::span(&frame, 1)); }
    // The oldest frame; false when none waits: ERROR_NO_DATA, or the
    // error the queue's source ended with.
    bool Pop(ReceivedFrame& frame);
    // Push, then Pop, under one lock: a reader that takes frames from the
    // source itself and keeps the queue empty turns the eventfd neither on
    // nor off.
    bool PushAndPop(std::span<const ReceivedFrame> frames, ReceivedFrame& frame);
    // The source is gone for good (an interface removed): what is queued
    // is still read, then every read fails with `error`, and the
    // descriptor stays readable so that a sleeping program learns of it.
    void End(DWORD error);
    uint64_t Drops() const;
    // The frames waiting in the queue now, without the lock: a reader asks
    // once a frame whether to read again.
    std::size_t Size() const { return size_.load(std::memory_order_relaxed); }
    // The eventfd, readable from now on exactly while a frame waits.
    int Descriptor();
    // CanNode::DropForkedCopies: the child's copy of the eventfd, which the
    // parent's queue keeps, is closed; a push writes to no descriptor then.
    void DropForkedCopy();
    // False when the system gave no eventfd (a descriptor limit).
    bool Watchable() const { return ready_ >= 0; }

private:
    // With mutex_ held.
    void NoteSize() { size_.store(ring_.Size(), std::memory_order_relaxed); }
    void PushLocked(std::span<const ReceivedFrame> frames);
    bool PopLocked(ReceivedFrame& frame);
    void MarkReady();
    void MarkEmpty();

    mutable std::mutex mutex_;
    FrameRing<ReceivedFrame, kReceiveQueueFrames> ring_;
    std::atomic<std::size_t> size_{0};  // ring_'s, stored under mutex_
    uint64_t drops_ = 0;
    DWORD ended_ = ERROR_SUCCESS;  // End()'s error
    int ready_;                    // eventfd: once watched, nonzero while the ring is not empty
    bool watched_ = false;         // Descriptor() was called
};

// The current CLOCK_REALTIME.
timespec Now();

}  // namespace telmira::platform::can
