// SPDX-License-Identifier: MIT
#include "node_wakeup.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "thread_start.h"

namespace telmira::platform::can {
namespace {

// Not the private futex operations: the word is in memory other processes map.
uint32_t* FutexWord(SharedNode& node) { return reinterpret_cast<uint32_t*>(&node.signal); }

void FutexWait(SharedNode& node, uint32_t seen) {
    syscall(SYS_futex, FutexWord(node), FUTEX_WAIT, seen, nullptr, nullptr, 0);
}

}  // namespace

void WakeNode(SharedNode& node) {
    node.signal.fetch_add(1);
    syscall(SYS_futex, FutexWord(node), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void WakeNodeIfSleeping(SharedNode& node) {
    if (node.sleeping.load() != 0) WakeNode(node);
}

NodeWaker::NodeWaker(SharedNode& node) : node_(node), eventfd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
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

// `sleeping` is set before the queue is looked at, and a sender looks at it
// after publishing: either this sees the frame or the sender sees the
// sleeper and bumps the word, which fails or ends the wait.
bool NodeWaker::SleepUntilFrame() {
    for (;;) {
        node_.sleeping.store(1);
        const uint32_t seen = node_.signal.load();
        if (stopping_.load()) return false;
        if (QueueHoldsFrame()) break;
        FutexWait(node_, seen);
    }
    node_.sleeping.store(0);
    return true;
}

// Arms the eventfd when a frame waits, then waits for the owner to drain it.
// The queue is looked at again after every drain, so a frame that arrives
// while the owner drains re-arms it.
void NodeWaker::Run() {
    while (SleepUntilFrame()) {
        std::unique_lock lock(mutex_);
        if (!armed_ && QueueHoldsFrame()) {
            const uint64_t one = 1;
            armed_ = write(eventfd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
        }
        disarmed_.wait(lock, [this] { return !armed_ || stopping_.load(); });
        if (stopping_.load()) return;
    }
}

void NodeWaker::DropForkedCopy() {
    if (eventfd_ >= 0) close(eventfd_);
    eventfd_ = -1;
}

void NodeWaker::Drained() {
    std::lock_guard lock(mutex_);
    if (!armed_) return;
    uint64_t count;
    if (read(eventfd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return;
    armed_ = false;
    disarmed_.notify_one();
}

}  // namespace telmira::platform::can
