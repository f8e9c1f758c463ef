// SPDX-License-Identifier: MIT
// Frames come in batches (recvmmsg) with the kernel's receive time of each
// (SO_TIMESTAMPNS, set on the socket at open). A pending socket error, such
// as ENETDOWN after the interface was stopped and started, is consumed here
// by the failing call and changes nothing for readers.
//
// The thread runs as SCHED_BATCH: woken by a frame, it does not preempt the
// program that is running, so under load it takes many frames per wake
// instead of costing two task switches for every frame; on an idle CPU it
// runs at once as before.
#include "socketcan_receiver.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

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
    : socket_(socket), queue_(queue), stop_(eventfd(0, EFD_CLOEXEC)), thread_([this] { Run(); }) {}

SocketCanReceiver::~SocketCanReceiver() {
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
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
    const sched_param normal{};
    sched_setscheduler(0, SCHED_BATCH, &normal);
    ReceiveBatch batch;
    for (;;) {
        pollfd waits[] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) continue;  // EINTR
        if (waits[1].revents != 0) return;
        Drain(batch);
    }
}

void SocketCanReceiver::Drain(ReceiveBatch& batch) {
    while (TakeBatch(batch) == kBatch) {
    }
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
    for (int i = 0; i < count; ++i) {
        if (batch.messages[i].msg_len != sizeof(can_frame)) continue;
        const std::optional<CanFrame> frame = FrameOfSocketFrame(batch.frames[i]);
        if (frame && filter.Accepts(*frame)) queue_.Push({*frame, ReceiveTime(batch.messages[i].msg_hdr)});
    }
    return static_cast<unsigned>(count);
}

}  // namespace telmira::platform::can
