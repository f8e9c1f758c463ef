// SPDX-License-Identifier: MIT
// A descriptor that is readable while a shared-bus node's queue holds a
// frame. Senders live in other processes and cannot write to a descriptor
// of ours; they bump the node's futex word instead (only while someone
// sleeps on it), and a thread of the owner turns that into an eventfd.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "shared_bus_layout.h"

namespace telmira::platform::can {

// For senders, with the bus locked, after publishing a frame to `node`.
void WakeNodeIfSleeping(SharedNode& node);
// Wakes the node's waker whether or not it sleeps.
void WakeNode(SharedNode& node);

// How often the waker asks whether the node's bus is still there.
constexpr std::chrono::seconds kBusCheckPeriod{1};

class NodeWaker {
public:
    // `busIntact` is asked once a period, from the waker's thread; once it
    // says no, the descriptor stays readable, so that a program asleep in
    // poll() wakes and its read finds the error. False from Started() when
    // no eventfd or thread could be had.
    NodeWaker(SharedNode& node, std::function<bool()> busIntact);
    ~NodeWaker();
    NodeWaker(const NodeWaker&) = delete;
    NodeWaker& operator=(const NodeWaker&) = delete;

    bool Started() const { return thread_.joinable(); }
    int Descriptor() const { return eventfd_; }

    // The owner found the queue empty: the descriptor stops being readable
    // until the next frame, unless the bus is gone.
    void Drained();
    // CanNode::DropForkedCopies: closes the child's copy of the eventfd.
    void DropForkedCopy();

private:
    bool QueueHoldsFrame() const;
    // Asks busIntact_ when a check is due.
    bool BusIntact();
    // Returns false once stopping or once the bus is gone.
    bool SleepUntilFrame();
    void Arm();  // with mutex_ held
    void Run();

    SharedNode& node_;
    std::function<bool()> busIntact_;
    std::chrono::steady_clock::time_point nextCheck_;  // the thread's own
    int eventfd_;
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool armed_ = false;  // the eventfd is readable; guarded by mutex_
    bool gone_ = false;   // the bus is gone: armed for good; guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace telmira::platform::can
