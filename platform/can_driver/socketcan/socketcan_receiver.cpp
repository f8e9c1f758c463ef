// SPDX-License-Identifier: MIT
// Frames come in batches (recvmmsg) with the kernel's receive time of each
// (SO_TIMESTAMPNS, set on the socket at open). A pending socket error, such
// as ENETDOWN after the interface was stopped and started, is consumed here
// by the failing call and changes nothing for readers.
//
// The first frame after a quiet spell wakes the thread at once. After each
// drain it rests before it drains again, so that under load it takes the
// frames of a whole rest per wake instead of costing two task switches for
// every frame; receive_pause.h says how long, from how full the socket's
// buffer was found.
#include "socketcan_receiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "receive_pause.h"
#include "socket_memory.h"
#include "socketcan_frame.h"
#include "thread_start.h"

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

    ReceiveBatch() {
        for (unsigned i = 0; i < kBatch; ++i) data[i] = iovec{&frames[i], sizeof frames[i]};
    }

    // Every header set afresh: the kernel overwrites the lengths.
    void Reset() {
        for (unsigned i = 0; i < kBatch; ++i) {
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

}  // namespace

SocketCanReceiver::SocketCanReceiver(int socket, ReceiveQueue& queue)
    : socket_(socket), queue_(queue), stop_(eventfd(0, EFD_CLOEXEC)) {
    if (stop_ >= 0) thread_ = StartThread([this] { Run(); });
}

SocketCanReceiver::~SocketCanReceiver() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (stop_ >= 0) close(stop_);
}

void SocketCanReceiver::DropForkedCopy() {
    if (stop_ >= 0) close(stop_);
    stop_ = -1;
}

void SocketCanReceiver::SetFilter(const AcceptanceFilter& filter) {
    std::lock_guard lock(filterMutex_);
    filter_ = filter;
}

AcceptanceFilter SocketCanReceiver::Filter() {
    std::lock_guard lock(filterMutex_);
    return filter_;
}

void SocketCanReceiver::Run() {
    ReceiveBatch batch;
    ReceivePause pause;
    while (AwaitFrame()) {
        ReceivePause::Duration rest = pause.First();
        for (unsigned taken = Drain(batch); taken != 0;) {
            if (Stopped(rest)) return;
            const double fill = SocketMemory(socket_).Fill();
            taken = Drain(batch);
            rest = pause.After(taken, fill);
        }
    }
}

bool SocketCanReceiver::AwaitFrame() {
    for (;;) {
        pollfd waits[] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) continue;  // EINTR
        return waits[1].revents == 0;
    }
}

bool SocketCanReceiver::Stopped(std::chrono::microseconds rest) {
    const timespec pause{0, static_cast<long>(std::chrono::nanoseconds(rest).count())};
    pollfd stop{stop_, POLLIN, 0};
    return ppoll(&stop, 1, &pause, nullptr) > 0;
}

unsigned SocketCanReceiver::Drain(ReceiveBatch& batch) {
    unsigned taken = 0;
    unsigned count;
    do {
        count = TakeBatch(batch);
        taken += count;
    } while (count == kBatch);
    return taken;
}

void SocketCanReceiver::TakeWaiting() {
    ReceiveBatch batch;
    TakeBatch(batch);
}

unsigned SocketCanReceiver::TakeBatch(ReceiveBatch& batch) {
    std::lock_guard lock(takeMutex_);
    batch.Reset();
    const int count = recvmmsg(socket_, batch.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (count <= 0) return 0;
    const AcceptanceFilter filter = Filter();
    unsigned accepted = 0;
    for (int i = 0; i < count; ++i) {
        if (batch.messages[i].msg_len != sizeof(can_frame)) continue;
        const std::optional<CanFrame> frame = FrameOfSocketFrame(batch.frames[i]);
        if (frame && filter.Accepts(*frame)) {
            batch.accepted[accepted++] = {*frame, ReceiveTime(batch.messages[i].msg_hdr)};
        }
    }
    queue_.Push(std::span(batch.accepted.data(), accepted));
    return static_cast<unsigned>(count);
}

}  // namespace telmira::platform::can
