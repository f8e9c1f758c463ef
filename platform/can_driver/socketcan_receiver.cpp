// SPDX-License-Identifier: MIT
// Frames come in batches (recvmmsg) with the kernel's receive time of each
// (SO_TIMESTAMPNS, set on the socket at open). A pending socket error, such
// as ENETDOWN after the interface was stopped and started, is consumed here
// by the failing call and changes nothing for readers.
//
// The first frame after a quiet spell wakes the thread at once. After each
// drain it pauses briefly before it waits again, so that under load it takes
// the frames of a whole pause per wake instead of costing two task switches
// for every frame. The pause (0.5 ms) is short beside what the socket's own
// buffer holds: several hundred frames, where a 1 Mbit/s bus carries at most
// about 10 in that time and a vcan flood would need a million a second.
#include "socketcan_receiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "socketcan_frame.h"
#include "thread_start.h"

namespace telmira::platform::can {
namespace {

constexpr unsigned kBatch = 64;
constexpr int kPauseMicroseconds = 500;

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
    for (;;) {
        pollfd waits[] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) continue;  // EINTR
        if (waits[1].revents != 0) return;
        Drain(batch);
        if (Stopped(kPauseMicroseconds)) return;
    }
}

bool SocketCanReceiver::Stopped(int microseconds) {
    const timespec pause{0, microseconds * 1000L};
    pollfd stop{stop_, POLLIN, 0};
    return ppoll(&stop, 1, &pause, nullptr) > 0;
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
