// SPDX-License-Identifier: MIT
// A descriptor that is readable while a shared-bus node's queue holds a
// frame. Senders live in other processes and cannot write to a descriptor
// of ours; they bump the node's futex word instead, and a thread of the
// owner turns that into an eventfd. Senders bump it only while the node's
// `sleeping` word asks for it, which is from the drain that emptied the
// queue to the first frame after: so a wake costs a sender one system call
// and the owner one switch to that thread, whose only other work is to
// look at the bus once a period. Under load the thread gathers frames
// before it wakes the owner (NodeWaker::GatherWhileComing), without taking
// the processor from a sender that shares it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "shared_bus_layout.h"

namespace telmira::platform::can {

// For senders, with the bus locked, after publishing a frame to `node`.
// Takes the node's request for a wake, and names the sender's processor.
void WakeNodeIfSleeping(SharedNode& node);
// Wakes the node's waker whether or not it sleeps.
void WakeNode(SharedNode& node);

// How often the waker asks whether the node's bus is still there.
constexpr std::chrono::seconds kBusCheckPeriod{1};

// Under load the waker lets frames gather before it wakes the owner
// (node_wakeup.cpp says why). A wake gathers when it comes within
// kBusyGap of the descriptor's last arming with fewer than kFewFrames
// published since; a gather pauses from kFirstPause, doubling, until
// kBatchFrames wait, a pause brings none, or kLongestGather has passed.
using GatherPause = std::chrono::microseconds;
constexpr GatherPause kBusyGap{500};
constexpr uint64_t kFewFrames = 4;
constexpr GatherPause kFirstPause{40};
constexpr GatherPause kLongestGather{1000};
constexpr uint64_t kBatchFrames = 16;
// The longest rest as a batch thread (NodeWaker::ChooseRest), after which
// the waker rests as an ordinary thread again.
constexpr std::chrono::milliseconds kLongestBatchRest{50};
// A gather in vain (its first pause brought no frame) passes over the next
// 1, 2, 4 ... up to kMostPassedOver wakes that would gather.
constexpr unsigned kMostPassedOver = 64;

bool WakeGathers(std::chrono::nanoseconds sinceLastArm, uint64_t publishedSinceLastArm);
// Whether a waker on `ownProcessor` (sched_getcpu()) shares it with the
// sender that woke it, as the node's senderProcessor names that one.
bool BesideItsSender(uint32_t senderProcessor, int ownProcessor);
// The wakes to pass over after a gather, given those the last gather in
// vain passed over (0 after one that gathered).
unsigned WakesToPassOver(bool inVain, unsigned lastPassedOver);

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
    // until the next frame, unless the bus is gone. Called by one reader at
    // a time.
    void Drained();
    // CanNode::DropForkedCopies: closes the child's copy of the eventfd.
    void DropForkedCopy();

private:
    bool QueueHoldsFrame() const;
    // A frame waits for a disarmed descriptor, and WakeGathers.
    bool WakeFollowsClosely();
    // False when the first pause brought no frame.
    bool GatherWhileComing();
    void GatherUnlessInVain();
    // Asks busIntact_ when a check is due.
    bool BusIntact();
    // With mutex_ held: a disarmed descriptor asks senders for a wake, then
    // is armed if a frame waits after all.
    void ArmIfFrameWaits();
    void Arm();  // with mutex_ held
    // Sets the policy for the waker's next rest, and says how long it may
    // last; `seen` is the word the rest waits on.
    std::chrono::nanoseconds ChooseRest(uint32_t seen);
    void Run();

    using TimePoint = std::chrono::steady_clock::time_point;

    SharedNode& node_;
    std::function<bool()> busIntact_;
    TimePoint nextCheck_;             // the thread's own
    unsigned passOver_ = 0;           // the thread's own: wakes still to pass over
    unsigned lastPassOver_ = 0;       // the thread's own: what the last gather passed over
    bool ordinaryPolicy_ = false;     // the thread's own: it was started with SCHED_OTHER
    bool restingAsBatch_ = false;     // the thread's own: it runs with SCHED_BATCH now
    uint32_t signalAtBatchRest_ = 0;  // the thread's own: the word the last batch rest waited on
    int eventfd_;
    std::mutex mutex_;
    bool armed_ = false;             // the eventfd is readable; guarded by mutex_
    TimePoint lastArm_;              // guarded by mutex_
    uint64_t writtenAtLastArm_ = 0;  // guarded by mutex_
    bool gone_ = false;              // the bus is gone: armed for good; guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace telmira::platform::can
