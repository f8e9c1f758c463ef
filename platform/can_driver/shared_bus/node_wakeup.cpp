// SPDX-License-Identifier: MIT
#include "node_wakeup.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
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

}  // namespace

void WakeNode(SharedNode& node) {
    node.signal.fetch_add(1);
    syscall(SYS_futex, FutexWord(node), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The first sender after the request takes it, so that the senders of a
// burst pay one wake between them.
void WakeNodeIfSleeping(SharedNode& node) {
    if (node.sleeping.load() != 0 && node.sleeping.exchange(0) != 0) WakeNode(node);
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
}

// Arms the eventfd on each wake that finds a frame; the owner's drain
// disarms it. The word is read before the queue is looked at, so a bump
// after the look ends the wait at once. A bus found gone arms it for good,
// and the thread waits for the close, as it would on a bus that is there.
void NodeWaker::Run() {
    for (;;) {
        const uint32_t seen = node_.signal.load();
        if (stopping_.load()) return;
        if (!BusIntact()) break;
        {
            std::lock_guard lock(mutex_);
            ArmIfFrameWaits();
        }
        FutexWait(node_, seen, nextCheck_ - std::chrono::steady_clock::now());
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
