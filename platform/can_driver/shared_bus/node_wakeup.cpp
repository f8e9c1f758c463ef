// SPDX-License-Identifier: MIT
#include "node_wakeup.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/thread_start.h"

namespace telmira::platform::can {
namespace {

// Not the private futex operations: the word is in memory other processes map.
uint32_t* FutexWord(SharedNode& node) { return reinterpret_cast<uint32_t*>(&node.signal); }

void FutexWait(SharedNode& node, uint32_t seen, std::chrono::nanoseconds timeout) {
    const int64_t nanoseconds = std::max<int64_t>(timeout.count(), 0);
    const timespec relative{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    syscall(SYS_futex, FutexWord(node), FUTEX_WAIT, seen, &relative, nullptr, 0);
}

bool SetPolicy(int policy) {
    const sched_param unused{};
    return sched_setscheduler(0, policy, &unused) == 0;
}

}  // namespace

bool BesideItsSender(uint32_t senderProcessor, int ownProcessor) {
    return senderProcessor != 0 && ownProcessor >= 0 && senderProcessor == static_cast<uint32_t>(ownProcessor) + 1;
}

void WakeNode(SharedNode& node) {
    node.signal.fetch_add(1);
    syscall(SYS_futex, FutexWord(node), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The first sender after the request takes it, so that the senders of a
// burst pay one wake between them.
void WakeNodeIfSleeping(SharedNode& node) {
    if (node.sleeping.load() != 0 && node.sleeping.exchange(0) != 0) {
        node.senderProcessor.store(static_cast<uint32_t>(sched_getcpu() + 1));
        WakeNode(node);
    }
}

NodeWaker::NodeWaker(SharedNode& node, std::function<bool()> busIntact)
    : node_(node),
      busIntact_(std::move(busIntact)),
      nextCheck_(std::chrono::steady_clock::now() + kBusCheckPeriod),
      eventfd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (eventfd_ >= 0) thread_ = StartThread([this] { Run(); });
}

NodeWaker::~NodeWaker() {
    if (thread_.joinable()) {
        stopping_ = true;
        WakeNode(node_);
        thread_.join();
    }
    if (eventfd_ >= 0) close(eventfd_);
}

bool NodeWaker::QueueHoldsFrame() const { return node_.written.load() != node_.read.load(); }

bool NodeWaker::BusIntact() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextCheck_) return true;
    nextCheck_ = now + kBusCheckPeriod;
    return busIntact_();
}

// A frame that waits arms it at once. Otherwise `sleeping` is set before
// the queue is looked at again, and a sender looks at it after publishing:
// either this sees the frame or the sender sees the request and bumps the
// word, which the thread's next wait then finds changed.
void NodeWaker::ArmIfFrameWaits() {
    if (armed_) return;
    if (!QueueHoldsFrame()) {
        node_.sleeping.store(1);
        if (!QueueHoldsFrame()) return;
        node_.sleeping.store(0);
    }
    Arm();
}

void NodeWaker::Arm() {
    if (armed_) return;
    const uint64_t one = 1;
    armed_ = write(eventfd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    lastArm_ = std::chrono::steady_clock::now();
    writtenAtLastArm_ = node_.written.load();
}

bool WakeGathers(std::chrono::nanoseconds sinceLastArm, uint64_t publishedSinceLastArm) {
    return sinceLastArm < kBusyGap && publishedSinceLastArm < kFewFrames;
}

unsigned WakesToPassOver(bool inVain, unsigned lastPassedOver) {
    return inVain ? std::clamp(lastPassedOver * 2, 1u, kMostPassedOver) : 0;
}

bool NodeWaker::WakeFollowsClosely() {
    std::lock_guard lock(mutex_);
    return !armed_ && QueueHoldsFrame() &&
           WakeGathers(std::chrono::steady_clock::now() - lastArm_, node_.written.load() - writtenAtLastArm_);
}

// A reader that empties its queue as fast as frames come is woken for each
// one, and each wake costs the sender a system call and the reader two
// switches (on another processor an interrupt too), for every reader of
// the bus. So a wake that follows the last closely, and brings only a
// frame or two, lets frames gather first, in pauses that double, and stops
// as soon as a pause brings no frame: the last frame of a burst waits one
// pause at most, and a frame after a quiet spell is passed on at once. A
// reader that is slower than the wakes (a fast sender on a processor of
// its own) finds a batch at each wake already, and never pauses. The
// count written, not the queue, tells whether frames still come, since the
// owner may be reading as well.
bool NodeWaker::GatherWhileComing() {
    const TimePoint end = std::chrono::steady_clock::now() + kLongestGather;
    const uint64_t first = node_.written.load();
    for (uint64_t written = first, pause = 1; written - node_.read.load() < kBatchFrames; pause *= 2) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= GatherPause::zero()) break;
        const auto nanoseconds = std::min<std::chrono::nanoseconds>(kFirstPause * pause, left).count();
        const timespec relative{0, static_cast<long>(nanoseconds)};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &relative, nullptr);
        const uint64_t now = node_.written.load();
        if (now == written) break;
        written = now;
    }
    return node_.written.load() != first;
}

// Frames that come one at a time, each answered before the next (a request
// and its reply), would pay a pause each: a gather in vain passes over the
// next wakes, twice as many after each one, so that they pay a pause now
// and then only.
void NodeWaker::GatherUnlessInVain() {
    if (passOver_ > 0) {
        --passOver_;
        return;
    }
    lastPassOver_ = WakesToPassOver(!GatherWhileComing(), lastPassOver_);
    passOver_ = lastPassOver_;
}

// A waker that the sender's wake put on the sender's own processor took it
// from the sender (wake-up preemption prefers a thread that slept), and so
// would each of its pauses at their end: the sender hardly runs while the
// waker waits for its frames, the pause brings none, and the reader is
// woken for every frame, as is every other reader of the bus on that
// processor. A batch thread is not preferred at its wake: it runs once the
// sender sleeps or has had its time slice, and finds the burst waiting. So
// after a wake beside its sender the waker rests as one, for a while; after
// a wake from another processor, or a quiet spell, as an ordinary thread
// again, which runs at once even beside a busy program that is not the
// sender. A program's real-time or idle policy is kept.
std::chrono::nanoseconds NodeWaker::ChooseRest(uint32_t seen) {
    const auto untilCheck = nextCheck_ - std::chrono::steady_clock::now();
    if (!ordinaryPolicy_) return untilCheck;
    const bool batch = BesideItsSender(node_.senderProcessor.load(), sched_getcpu()) && seen != signalAtBatchRest_;
    if (batch != restingAsBatch_ && SetPolicy(batch ? SCHED_BATCH : SCHED_OTHER)) restingAsBatch_ = batch;
    if (!restingAsBatch_) return untilCheck;
    signalAtBatchRest_ = seen;
    return std::min<std::chrono::nanoseconds>(untilCheck, kLongestBatchRest);
}

// Arms the eventfd on each wake that finds a frame; the owner's drain
// disarms it. The word is read before the queue is looked at, so a bump
// after the look ends the wait at once. A bus found gone arms it for good,
// and the thread waits for the close, as it would on a bus that is there.
void NodeWaker::Run() {
    prctl(PR_SET_TIMERSLACK, 1000UL);  // pauses of microseconds, not the default 50 more
    ordinaryPolicy_ = sched_getscheduler(0) == SCHED_OTHER;
    for (;;) {
        const uint32_t seen = node_.signal.load();
        if (stopping_.load()) return;
        if (!BusIntact()) break;
        if (WakeFollowsClosely()) GatherUnlessInVain();
        {
            std::lock_guard lock(mutex_);
            ArmIfFrameWaits();
        }
        FutexWait(node_, seen, ChooseRest(seen));
    }
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        Arm();
    }
    for (;;) {
        const uint32_t seen = node_.signal.load();
        if (stopping_.load()) return;
        FutexWait(node_, seen, kBusCheckPeriod);
    }
}

void NodeWaker::DropForkedCopy() {
    if (eventfd_ >= 0) close(eventfd_);
    eventfd_ = -1;
}

// A frame published while the descriptor was armed woke nobody: the look
// after the request re-arms it.
void NodeWaker::Drained() {
    std::lock_guard lock(mutex_);
    if (!armed_ || gone_) return;
    uint64_t count;
    if (read(eventfd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return;
    armed_ = false;
    ArmIfFrameWaits();
}

}  // namespace telmira::platform::can
