// SPDX-License-Identifier: MIT
// Frames come with the kernel's receive time of each (SO_TIMESTAMPNS, set
// on the socket at open), one at a time or in batches (recvmmsg). A
// pending socket error, such as ENETDOWN after the interface was stopped
// and started, is consumed here by the failing call and changes nothing
// for readers; an interface that is removed leaves the socket unbound for
// good, which ends the queue.
//
// While traffic is light the thread sleeps in a blocking recvmsg and takes
// each frame as it comes: one system call a frame, as a blocking reader
// pays, and none while the bus is idle. Once a frame comes close on the
// heels of the one before, it drains what waits, then rests after each
// drain before it drains again, so that under load it takes the frames of
// a whole rest per wake instead of costing two task switches for every
// frame; receive_pause.h says how long, from how full the socket's buffer
// was found.
//
// Once the reader sleeps on the device's descriptor, the thread only
// guards the buffer against a reader that stalls: it never sleeps on the
// socket again, which would wake it for every frame as well, but drains it
// after each rest, longer while the reader keeps up (receive_pause.h). From
// then on the descriptor follows the socket too (ready_descriptor.h): the
// reader wakes on each frame and takes what the socket holds itself.
//
// A blocking receive on a CAN socket ends only with a frame, an error of
// the interface or a signal, and the driver's threads block every signal a
// program could send. So the thread is stopped by cancellation, which the C
// library delivers even so; it is allowed only inside the blocking receive
// and the rest, where the thread holds nothing but the take lock (released
// as the thread unwinds), never in the middle of a push.
#include "socketcan_receiver.h"

#include <linux/can.h>
#include <pthread.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/thread_start.h"
#include "ready_descriptor.h"
#include "receive_pause.h"
#include "socket_memory.h"
#include "socketcan_frame.h"

namespace telmira::platform::can {
namespace {

constexpr unsigned kBatch = 64;

}  // namespace

struct ReceiveBatch {
    std::array<can_frame, kBatch> frames;
    std::array<iovec, kBatch> data;
    std::array<mmsghdr, kBatch> messages;
    alignas(cmsghdr) std::array<std::array<char, CMSG_SPACE(sizeof(timespec))>, kBatch> control;
    std::array<ReceivedFrame, kBatch> accepted;
    unsigned acceptedCount = 0;

    std::span<const ReceivedFrame> Accepted() const { return std::span(accepted.data(), acceptedCount); }

    ReceiveBatch() {
        for (unsigned i = 0; i < kBatch; ++i) data[i] = iovec{&frames[i], sizeof frames[i]};
        Reset(kBatch);
    }

    // The headers of the first `used` messages set afresh: the kernel
    // overwrites the lengths of those it filled, and only those.
    void Reset(unsigned used) {
        for (unsigned i = 0; i < used; ++i) {
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &data[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = control[i].data();
            messages[i].msg_hdr.msg_controllen = control[i].size();
        }
    }
};

namespace {

timespec ReceiveTime(msghdr& message) {
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec time;
        std::memcpy(&time, CMSG_DATA(item), sizeof time);
        return time;
    }
    return Now();
}

int64_t Nanoseconds(const timespec& time) { return time.tv_sec * int64_t{1000000000} + time.tv_nsec; }

// Cancellation allowed for the life of the object only.
class CancellationPoint {
public:
    CancellationPoint() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr); }
    ~CancellationPoint() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
    CancellationPoint(const CancellationPoint&) = delete;
    CancellationPoint& operator=(const CancellationPoint&) = delete;
};

void Rest(ReceivePause::Duration rest) {
    const timespec pause{0, static_cast<long>(std::chrono::nanoseconds(rest).count())};
    CancellationPoint cancellable;
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}

// A CAN socket whose interface was removed is unbound: its index reads 0.
bool LostItsInterface(int socket) {
    sockaddr_can address{};
    socklen_t size = sizeof address;
    return getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.can_family == AF_CAN &&
           address.can_ifindex == 0;
}

}  // namespace

SocketCanReceiver::SocketCanReceiver(int socket, ReceiveQueue& queue, ControllerEvents& events)
    : socket_(socket), queue_(queue), events_(events), batch_(std::make_unique<ReceiveBatch>()) {
    thread_ = StartThread([this] { Run(); });
}

SocketCanReceiver::~SocketCanReceiver() {
    if (!thread_.joinable()) return;
    pthread_cancel(thread_.native_handle());
    thread_.join();
}

void SocketCanReceiver::SetFilter(const AcceptanceFilter& filter) {
    filter_.store(filter.code | uint64_t{filter.mask} << 32, std::memory_order_relaxed);
}

AcceptanceFilter SocketCanReceiver::Filter() const {
    const uint64_t packed = filter_.load(std::memory_order_relaxed);
    return {static_cast<uint32_t>(packed), static_cast<uint32_t>(packed >> 32)};
}

void SocketCanReceiver::Run() {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    ReceivePause pause;
    for (;;) {
        if (watched_.load(std::memory_order_acquire)) Guard();
        if (!AwaitFrames()) continue;
        Drain();  // what queued behind the frame that showed the traffic busy, before the first rest
        ReceivePause::Duration rest = pause.First();
        for (unsigned taken = 1; taken != 0;) {
            Rest(rest);
            const double fill = SocketMemory(socket_).Fill();
            taken = Drain();
            rest = pause.After(taken, fill);
        }
    }
}

bool SocketCanReceiver::AwaitFrames() {
    std::lock_guard lock(takeMutex_);
    const int64_t before = Nanoseconds(newest_);
    const unsigned taken = TakeAndQueue(true);
    const auto light = std::chrono::nanoseconds(ReceivePause::kLight).count();
    return taken == 1 && Nanoseconds(newest_) - before < light;
}

unsigned SocketCanReceiver::Drain() {
    unsigned taken = 0;
    unsigned count;
    do {
        std::lock_guard lock(takeMutex_);
        count = TakeAndQueue(false);
        taken += count;
    } while (count == kBatch);
    return taken;
}

void SocketCanReceiver::Guard() {
    guarding_.store(true, std::memory_order_release);
    (void)FollowSocket(readyDescriptor_.load(std::memory_order_relaxed), socket_);  // else the queue's wakes serve
    ReceivePause pause;
    ReceivePause::Duration rest = pause.First();
    for (;;) {
        Rest(rest);
        const double fill = SocketMemory(socket_).Fill();
        rest = pause.Guarding(Drain(), fill);
    }
}

bool SocketCanReceiver::TakeWaiting(ReceivedFrame& out) {
    if (queue_.Size() != 0 && queue_.Pop(out)) return true;  // older than the socket's, and no system call
    std::unique_lock lock(takeMutex_, std::defer_lock);
    if (guarding_.load(std::memory_order_acquire)) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return queue_.Pop(out);
    }
    TakeBatch(false);
    return queue_.PushAndPop(batch_->Accepted(), out);
}

unsigned SocketCanReceiver::TakeAndQueue(bool wait) {
    const unsigned count = TakeBatch(wait);
    if (batch_->acceptedCount != 0) queue_.Push(batch_->Accepted());
    return count;
}

// Waiting, one frame with recvmsg: a light stream gives one at a time, and
// a batch would cost the kernel a second, failing try for each.
unsigned SocketCanReceiver::TakeBatch(bool wait) {
    ReceiveBatch& batch = *batch_;
    batch.acceptedCount = 0;
    int count;
    if (wait) {
        CancellationPoint cancellable;
        const ssize_t size = recvmsg(socket_, &batch.messages[0].msg_hdr, 0);
        batch.messages[0].msg_len = size < 0 ? 0 : static_cast<unsigned>(size);
        count = size < 0 ? -1 : 1;
    } else {
        count = recvmmsg(socket_, batch.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    }
    if (count < 0) NoteFailure();
    if (count <= 0) return 0;
    const AcceptanceFilter filter = Filter();
    for (int i = 0; i < count; ++i) {
        if (batch.messages[i].msg_len != sizeof(can_frame)) continue;
        const timespec received = ReceiveTime(batch.messages[i].msg_hdr);
        newest_ = received;
        if (batch.frames[i].can_id & CAN_ERR_FLAG) events_.Note(batch.frames[i]);
        const std::optional<CanFrame> frame = FrameOfSocketFrame(batch.frames[i]);
        if (frame && filter.Accepts(*frame)) batch.accepted[batch.acceptedCount++] = {*frame, received};
    }
    batch.Reset(static_cast<unsigned>(count));
    return static_cast<unsigned>(count);
}

void SocketCanReceiver::NoteFailure() {
    if (errno != EAGAIN && errno != EWOULDBLOCK && LostItsInterface(socket_)) queue_.End(ERROR_DEV_NOT_EXIST);
}

}  // namespace telmira::platform::can
