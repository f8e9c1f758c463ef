// SPDX-License-Identifier: MIT
// A descriptor that is readable while a shared-bus node's queue holds a
// frame. Senders live in other processes and cannot write to a descriptor
// of ours; they bump the node's futex word instead (only while someone
// sleeps on it), and a thread of the owner turns that into an eventfd.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shared_bus_layout.h"

namespace telmira::platform::can {

// For senders, with the bus locked, after publishing a frame to `node`.
void WakeNodeIfSleeping(SharedNode& node);
// Wakes the node's waker whether or not it sleeps.
void WakeNode(SharedNode& node);

class NodeWaker {
public:
    // False from Started() when no eventfd or thread could be had.
    explicit NodeWaker(SharedNode& node);
    ~NodeWaker();
    NodeWaker(const NodeWaker&) = delete;
    NodeWaker& operator=(const NodeWaker&) = delete;

    bool Started() const { return thread_.joinable(); }
    int Descriptor() const { return eventfd_; }

    // The owner found the queue empty: the descriptor stops being readable
    // until the next frame.
    void Drained();
    // CanNode::DropForkedCopies: closes the child's copy of the eventfd.
    void DropForkedCopy();

private:
    bool QueueHoldsFrame() const;
    // Returns false once stopping.
    bool SleepUntilFrame();
    void Run();

    SharedNode& node_;
    int eventfd_;
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool armed_ = false;  // the eventfd is readable; guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace telmira::platform::can
