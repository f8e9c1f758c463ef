// SPDX-License-Identifier: MIT
#include "socketcan_backend.h"

#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "can_link.h"
#include "controller_events.h"
#include "core/receive_queue.h"
#include "core/system_errors.h"
#include "kernel_filter.h"
#include "ready_descriptor.h"
#include "rtnetlink.h"
#include "socket_memory.h"
#include "socketcan_frame.h"
#include "socketcan_receiver.h"
#include "telmira_platform/stream_driver.h"
#include "transmit_wait.h"

namespace telmira::platform::can {
namespace {

class SocketCanNode final : public CanNode {
public:
    SocketCanNode(int fd, unsigned interfaceIndex)
        : fd_(fd),
          interfaceIndex_(interfaceIndex),
          atOpen_(CountersNow(interfaceIndex).value_or(LinkCounters{})),
          receiver_(std::in_place, fd, queue_, events_) {
        ClearPendingError();
    }
    ~SocketCanNode() override { Close(); }

    bool Started() const { return receiver_->Started(); }
    bool Watchable() const { return queue_.Watchable(); }

    bool SetBitRate(uint32_t bitsPerSecond) override;
    void SetAcceptance(const AcceptanceFilter& filter) override;
    bool SetReceiveBuffer(int bytes, int& granted) override;

    bool Send(const CanFrame& frame) override;

    // Never waits: with the queue empty, what the socket holds already is
    // taken first. The queue's count, read without its lock, spares an
    // empty queue's pop.
    bool Receive(ReceivedFrame& out) override {
        if (queue_.Size() != 0 && queue_.Pop(out)) return true;
        std::shared_lock lock(mutex_);
        return receiver_ ? receiver_->TakeWaiting(out) : queue_.Pop(out);
    }

    // What the receive thread or the last read's batch took from the socket.
    std::size_t Queued() const override { return queue_.Size(); }

    // The kernel's count is read now, not as of the last frame read: drops
    // after the newest queued frame count at once.
    uint64_t Overruns() const override {
        std::shared_lock lock(mutex_);
        return queue_.Drops() + SocketDrops() + events_.Overruns();
    }

    CanLosses Losses() const override {
        std::shared_lock lock(mutex_);
        const LinkCounters now = InterfaceCounters();
        return {queue_.Drops(),
                SocketDrops(),
                events_.Overruns(),
                now.receiveOverruns - atOpen_.receiveOverruns,
                now.receiveDropped - atOpen_.receiveDropped,
                events_.StateChanges()};
    }

    // ready_descriptor.h: the reader takes from the socket itself.
    int WaitDescriptor() override {
        std::unique_lock lock(mutex_);
        const int descriptor = ready_.Descriptor(queue_.Descriptor());
        if (receiver_ && descriptor >= 0) receiver_->Watch(descriptor);
        return descriptor;
    }

    bool BusStatus(CanBusStatus& status) const override {
        const std::optional<CanBusStatus> found = QueryBusStatus(interfaceIndex_);
        if (!found) return Fail(ERROR_NOT_SUPPORTED);
        status = *found;
        return true;
    }

    // The receiver stops before the socket closes; the queue stays readable
    // and keeps its counts for calls racing with the close.
    void Close() override {
        closing_.store(true, std::memory_order_relaxed);  // a send waiting for room gives up
        std::unique_lock lock(mutex_);
        if (fd_ < 0) return;
        receiver_.reset();
        kernelDropsAtClose_ = SocketMemory(fd_).Drops();
        close(fd_);
        fd_ = -1;
    }

    // The socket is only closed: the parent's receiver goes on with it.
    void DropForkedCopies() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        queue_.DropForkedCopy();
        ready_.Close();
    }

private:
    // A socket bound to an interface that is down, or whose interface was
    // stopped, holds ENETDOWN for its next call even once the interface is
    // up again. Dropped here: a send to an interface that is down still
    // fails with ENETDOWN on its own.
    void ClearPendingError() {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    }

    bool Restart(const CanLink& link, uint32_t bitsPerSecond);
    bool WaitForRoom(const can_frame& out);
    // With mutex_ held.
    uint64_t SocketDrops() const { return fd_ >= 0 ? SocketMemory(fd_).Drops() : kernelDropsAtClose_; }
    // The interface's counts now; as at the open once it is gone, so that
    // nothing is counted twice.
    LinkCounters InterfaceCounters() const { return CountersNow(interfaceIndex_).value_or(atOpen_); }
    // Keeps errno as the failed send left it.
    bool InterfaceUp() const {
        const int error = errno;
        const std::optional<CanLink> link = QueryCanLink(interfaceIndex_);
        errno = error;
        return link && link->up;
    }
    static std::optional<LinkCounters> CountersNow(unsigned interfaceIndex) {
        const std::optional<CanLink> link = QueryCanLink(interfaceIndex);
        if (!link) return std::nullopt;
        return link->counters;
    }

    mutable std::shared_mutex mutex_;  // exclusive for Close
    std::atomic<bool> closing_{false};
    int fd_;
    unsigned interfaceIndex_;
    LinkCounters atOpen_;
    ReceiveQueue queue_;
    ControllerEvents events_;
    std::optional<SocketCanReceiver> receiver_;
    ReadyDescriptor ready_;
    uint64_t kernelDropsAtClose_ = 0;
};

bool Sent(ssize_t result) { return result == static_cast<ssize_t>(sizeof(can_frame)); }

// The queue is full: ENOBUFS from the interface's queue, EAGAIN from the
// socket's send buffer.
bool NoRoom(int error) { return error == ENOBUFS || error == EAGAIN; }

// An interface stopped and started by another program leaves ENETDOWN
// pending on the socket, which the first call on it reports, the receiver's
// or a send's: a send that meets it while the interface is up again tries
// once more, the error consumed.
bool SocketCanNode::Send(const CanFrame& frame) {
    std::shared_lock lock(mutex_);
    if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
    const can_frame out = SocketFrameOf(frame);
    if (Sent(send(fd_, &out, sizeof out, MSG_DONTWAIT))) return true;
    if (errno == ENETDOWN && InterfaceUp() && Sent(send(fd_, &out, sizeof out, MSG_DONTWAIT))) return true;
    if (!NoRoom(errno)) return FailWithErrno(errno);
    return WaitForRoom(out);
}

// transmit_wait.h: tries again while frames leave the queue.
bool SocketCanNode::WaitForRoom(const can_frame& out) {
    TransmitWait wait(InterfaceCounters().LeftTheQueue(), TransmitWait::Clock::now());
    for (;;) {
        std::this_thread::sleep_for(wait.NextPause());
        if (closing_.load(std::memory_order_relaxed)) return Fail(ERROR_INVALID_HANDLE);
        if (Sent(send(fd_, &out, sizeof out, MSG_DONTWAIT))) return true;
        if (!NoRoom(errno)) return FailWithErrno(errno);
        if (!wait.KeepWaiting(InterfaceCounters().LeftTheQueue(), TransmitWait::Clock::now())) {
            return Fail(ERROR_BUSY);
        }
    }
}

// The kernel filter first, then the exact rule for frames read from now on.
// Frames the old kernel filter let through and the new rule refuses are
// refused by the receiver. Should the kernel refuse the new filter, the old
// one would go on dropping frames the new rule accepts, uncounted: the
// kernel then passes every frame and the exact rule alone decides.
void SocketCanNode::SetAcceptance(const AcceptanceFilter& filter) {
    std::shared_lock lock(mutex_);
    if (fd_ < 0) return;
    const std::array<can_filter, 2> filters = KernelFilters(filter);
    if (setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, filters.data(), sizeof filters) != 0) {
        setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, &kKernelPassesAll, sizeof kKernelPassesAll);
    }
    receiver_->SetFilter(filter);
}

// As candump's -r: the frames already held stay; a smaller buffer only
// takes no more until they are read.
bool SocketCanNode::SetReceiveBuffer(int bytes, int& granted) {
    std::shared_lock lock(mutex_);
    if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
    if (!AskForReceiveBuffer(fd_, bytes)) return FailWithErrno(errno);
    granted = ReceiveBufferSize(fd_);
    return granted >= 0 || FailWithErrno(errno);
}

// On a CAN controller: the kernel takes a new rate only while the
// interface is down, so it is stopped and started again; a rate it already
// runs is left alone, which needs no privilege. Interfaces without bit
// timing (vcan) take any rate as it is. Every request names the device's
// own interface by its index, whatever its name is now.
bool SocketCanNode::SetBitRate(uint32_t bitsPerSecond) {
    std::shared_lock lock(mutex_);
    if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
    const std::optional<CanLink> link = QueryCanLink(interfaceIndex_);
    if (!link) return FailWithErrno(errno);
    if (!link->hasBitTiming) return true;
    if (link->bitRate == bitsPerSecond && link->up) return true;
    return Restart(*link, bitsPerSecond);
}

// A rate the controller refuses leaves it running at its old one.
bool SocketCanNode::Restart(const CanLink& link, uint32_t bitsPerSecond) {
    if (link.up && !SetLinkUp(interfaceIndex_, false)) return FailWithErrno(errno);
    if (link.bitRate != bitsPerSecond && !SetCanBitRate(interfaceIndex_, bitsPerSecond)) {
        const int refused = errno;
        if (link.up) SetLinkUp(interfaceIndex_, true);
        return FailWithErrno(refused);
    }
    if (!SetLinkUp(interfaceIndex_, true)) return FailWithErrno(errno);
    ClearPendingError();
    return true;
}

// A raw socket with the kernel's receive time on each frame, the
// controller's error frames (controller_events.h) and a receive buffer of a
// queue's worth (socket_memory.h), so that the receiver's thread rarely
// falls behind the kernel. It blocks, for the receiver's thread to
// sleep in; every other call on it says MSG_DONTWAIT.
int OpenSocket() {
    const int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) return fd;
    const int on = 1;
    AskForReceiveBuffer(fd);
    if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &kControllerErrors, sizeof kControllerErrors) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The interface's index, asked on the device's own socket (as candump
// does) rather than through if_nametoindex, which opens a socket of its
// own and, refused one at a descriptor limit, tells a wrong cause; -1 with
// errno (ENODEV: no such interface).
int InterfaceIndex(int fd, const std::string& name) {
    ifreq request{};
    name.copy(request.ifr_name, sizeof request.ifr_name - 1);
    return ioctl(fd, SIOCGIFINDEX, &request) == 0 ? request.ifr_ifindex : -1;
}

}  // namespace

std::shared_ptr<CanNode> SocketCanBackend::OpenNode() {
    const int fd = OpenSocket();
    if (fd < 0) {
        const int error = errno;
        return failures_.Fail(PlatformError(error), std::string("no raw CAN socket: ") + std::strerror(error));
    }
    const int index = InterfaceIndex(fd, interface_);
    if (index <= 0) {
        const int error = errno;
        close(fd);
        if (error == ENODEV) return failures_.Fail(ERROR_DEV_NOT_EXIST, "no such interface");
        return failures_.Fail(PlatformError(error),
                              std::string("cannot look the interface up: ") + std::strerror(error));
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = index;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        if (error == ENODEV) return failures_.Fail(ERROR_DEV_NOT_EXIST, "not a CAN interface");
        return failures_.Fail(PlatformError(error), std::strerror(error));
    }
    auto node = std::make_shared<SocketCanNode>(fd, static_cast<unsigned>(index));
    if (!node->Watchable()) return failures_.Fail(ERROR_TOO_MANY_OPEN_FILES, "no eventfd for the receive queue");
    if (!node->Started()) return failures_.Fail(ERROR_GEN_FAILURE, "no thread to receive with");
    return node;
}

}  // namespace telmira::platform::can
