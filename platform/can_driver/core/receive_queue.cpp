// SPDX-License-Identifier: MIT
// The eventfd, once watched, changes only when the ring turns from empty to
// not empty or back, so a steady stream costs no system call per frame.
#include "receive_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace telmira::platform::can {

// Holds received frames between the source that pushes them and the reader. The public calls take
// mutex_, move frames through PushLocked and PopLocked, then let MarkReady or MarkEmpty bring the
// eventfd into line. Frames queued before End are still delivered, and after them PopLocked fails
// with End's error.
ReceiveQueue::ReceiveQueue() : ready_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReceiveQueue::~ReceiveQueue() {
    if (ready_ >= 0) close(ready_);
}

void ReceiveQueue::Push(std::span<const ReceivedFrame> frames) {
    std::lock_guard lock(mutex_);
    const bool wasEmpty = ring_.Empty();
    PushLocked(frames);
    if (wasEmpty && !ring_.Empty()) MarkReady();
}

bool ReceiveQueue::Pop(ReceivedFrame& frame) {
    std::lock_guard lock(mutex_);
    if (!PopLocked(frame)) return false;
    if (ring_.Empty()) MarkEmpty();
    return true;
}

bool ReceiveQueue::PushAndPop(std::span<const ReceivedFrame> frames, ReceivedFrame& frame) {
    std::lock_guard lock(mutex_);
    const bool wasEmpty = ring_.Empty();
    PushLocked(frames);
    const bool popped = PopLocked(frame);
    // Judged after the pop: one frame into an empty ring leaves both tests false, while three
    // leave two waiting and signal once.
    if (wasEmpty && !ring_.Empty()) MarkReady();
    if (!wasEmpty && ring_.Empty()) MarkEmpty();
    return popped;
}

void ReceiveQueue::PushLocked(std::span<const ReceivedFrame> frames) {
    for (const ReceivedFrame& frame : frames) {
        if (!ring_.Push(frame)) ++drops_;
    }
    NoteSize();
}

bool ReceiveQueue::PopLocked(ReceivedFrame& frame) {
    if (ring_.Pop(frame)) {
        NoteSize();
        return true;
    }
    SetLastError(ended_ == ERROR_SUCCESS ? ERROR_NO_DATA : ended_);
    return false;
}

void ReceiveQueue::End(DWORD error) {
    std::lock_guard lock(mutex_);
    // The first error stands; a later End changes nothing.
    if (ended_ != ERROR_SUCCESS) return;
    ended_ = error;
    if (ring_.Empty()) MarkReady();
}

int ReceiveQueue::Descriptor() {
    std::lock_guard lock(mutex_);
    if (!watched_ && ready_ >= 0) {
        watched_ = true;
        // Pushes before this call wrote nothing to the eventfd, so it catches up here, after
        // watched_ is set because MarkReady tests it.
        if (!ring_.Empty() || ended_ != ERROR_SUCCESS) MarkReady();
    }
    return ready_;
}

// Takes no lock, since a mutex held by another thread at the fork would never be released in the
// child.
void ReceiveQueue::DropForkedCopy() {
    if (ready_ >= 0) close(ready_);
    ready_ = -1;
}

void ReceiveQueue::MarkEmpty() {
    uint64_t count;
    // One read sets the eventfd's counter back to zero, however many writes it had.
    if (watched_ && ended_ == ERROR_SUCCESS) (void)!read(ready_, &count, sizeof count);
}

void ReceiveQueue::MarkReady() {
    const uint64_t one = 1;
    if (watched_) (void)!write(ready_, &one, sizeof one);
}

uint64_t ReceiveQueue::Drops() const {
    std::lock_guard lock(mutex_);
    return drops_;
}

timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace telmira::platform::can
