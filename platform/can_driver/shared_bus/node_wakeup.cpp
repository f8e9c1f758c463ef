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

void WakeNodeIfSleeping(SharedNode& node) {
    if (node.sleeping.load() != 0) WakeNode(node);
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
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        disarmed_.notify_one();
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

// `sleeping` is set before the queue is looked at, and a sender looks at it
// after publishing: either this sees the frame or the sender sees the
// sleeper and bumps the word, which fails or ends the wait.
bool NodeWaker::SleepUntilFrame() {
    for (;;) {
        node_.sleeping.store(1);
        const uint32_t seen = node_.signal.load();
        if (stopping_.load() || !BusIntact()) return false;
        if (QueueHoldsFrame()) break;
        FutexWait(node_, seen, nextCheck_ - std::chrono::steady_clock::now());
    }
    node_.sleeping.store(0);
    return true;
}

void NodeWaker::Arm() {
    if (armed_) return;
    const uint64_t one = 1;
    armed_ = write(eventfd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

// Arms the eventfd when a frame waits, then waits for the owner to drain it.
// The queue is looked at again after every drain, so a frame that arrives
// while the owner drains re-arms it. A bus found gone arms it for good, and
// the thread waits for the close, as it would on a bus that is there.
void NodeWaker::Run() {
    while (SleepUntilFrame()) {
        std::unique_lock lock(mutex_);
        if (QueueHoldsFrame()) Arm();
        while (armed_ && !stopping_.load() && BusIntact()) disarmed_.wait_until(lock, nextCheck_);
        if (stopping_.load()) return;
        if (armed_) break;
    }
    std::unique_lock lock(mutex_);
    if (stopping_.load()) return;
    gone_ = true;
    Arm();
    disarmed_.wait(lock, [this] { return stopping_.load(); });
}

void NodeWaker::DropForkedCopy() {
    if (eventfd_ >= 0) close(eventfd_);
    eventfd_ = -1;
}

void NodeWaker::Drained() {
    std::lock_guard lock(mutex_);
    if (!armed_ || gone_) return;
    uint64_t count;
    if (read(eventfd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return;
    armed_ = false;
    disarmed_.notify_one();
}

}  // namespace telmira::platform::can
