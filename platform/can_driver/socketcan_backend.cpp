#include "socketcan_backend.h"

#include <libsocketcan.h>
#include <linux/can/raw.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "can_link.h"
#include "setting_report.h"
#include "socketcan_frame.h"
#include "system_errors.h"

namespace telmira::platform::can {
namespace {

// Changing a link needs CAP_NET_ADMIN. It is checked first because
// libsocketcan reports a refusal with perror, which may overwrite errno.
bool MayChangeLinks() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return true;  // the kernel will tell
    return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

class SocketCanPort final : public CanPort {
public:
    SocketCanPort(int fd, unsigned interfaceIndex, std::string interface)
        : fd_(fd), interfaceIndex_(interfaceIndex), interface_(std::move(interface)) {
        ClearPendingError();
    }
    ~SocketCanPort() override { Close(); }

    bool SetBitRate(uint32_t bitsPerSecond) override;

    void SetAcceptance(const AcceptanceFilter& filter) override {
        std::unique_lock lock(mutex_);
        filter_ = filter;
    }

    bool Send(const CanFrame& frame) override {
        std::shared_lock lock(mutex_);
        if (fd_ < 0) return Closed();
        const can_frame out = SocketFrameOf(frame);
        if (send(fd_, &out, sizeof out, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof out)) return FailWithErrno(errno);
        return true;
    }

    bool Receive(ReceivedFrame& out) override;

    uint64_t Overruns() const override { return overruns_.load(); }

    int WaitDescriptor() const override { return fd_; }

    bool BusStatus(struct telmira_can_bus_status&) const override {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }

    void Close() override {
        std::unique_lock lock(mutex_);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    static bool Closed() {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }

    // A socket bound to an interface that is down, or whose interface was
    // stopped, holds ENETDOWN for its next call even once the interface is
    // up again. Dropped here: a send to an interface that is down still
    // fails with ENETDOWN on its own.
    void ClearPendingError() {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    }

    // One frame from the socket, with the socket's drop count.
    bool ReceiveFromSocket(can_frame& in);
    bool Restart(bool changeRate, uint32_t bitsPerSecond, bool wasUp);

    mutable std::shared_mutex mutex_;  // exclusive for Close and the filter
    int fd_;
    unsigned interfaceIndex_;
    std::string interface_;
    AcceptanceFilter filter_;
    std::atomic<uint64_t> overruns_{0};
};

// The filter applies to what the socket delivers, as on the virtual bus;
// frames it refuses are read and dropped.
bool SocketCanPort::Receive(ReceivedFrame& out) {
    std::shared_lock lock(mutex_);
    if (fd_ < 0) return Closed();
    for (;;) {
        can_frame in;
        if (!ReceiveFromSocket(in)) return false;
        const std::optional<CanFrame> received = FrameOfSocketFrame(in);
        if (received && filter_.Accepts(*received)) {
            out.frame = *received;
            return true;
        }
    }
}

bool SocketCanPort::ReceiveFromSocket(can_frame& in) {
    for (;;) {
        iovec data{&in, sizeof in};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = recvmsg(fd_, &message, MSG_DONTWAIT);
        if (size < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) SetLastError(ERROR_NO_DATA);
            else FailWithErrno(errno);
            return false;
        }
        for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SO_RXQ_OVFL) continue;
            uint32_t drops;
            std::memcpy(&drops, CMSG_DATA(item), sizeof drops);
            overruns_.store(drops);
        }
        if (size == static_cast<ssize_t>(sizeof in)) return true;
    }
}

// Through libsocketcan on a CAN controller: the kernel takes a new rate only
// while the interface is down, so it is stopped and started again; a rate it
// already runs is left alone, which needs no privilege. Interfaces without
// bit timing (vcan) take any rate as it is.
bool SocketCanPort::SetBitRate(uint32_t bitsPerSecond) {
    std::shared_lock lock(mutex_);
    if (fd_ < 0) return Closed();
    const std::optional<CanLink> link = QueryCanLink(interfaceIndex_);
    if (!link) return FailWithErrno(errno);
    if (!link->hasBitTiming) return true;
    const bool changeRate = link->bitRate != bitsPerSecond;
    if (!changeRate && link->up) return true;
    return Restart(changeRate, bitsPerSecond, link->up);
}

bool SocketCanPort::Restart(bool changeRate, uint32_t bitsPerSecond, bool wasUp) {
    if (!MayChangeLinks()) return FailWithErrno(EPERM);
    const char* name = interface_.c_str();
    if (wasUp && can_do_stop(name) != 0) return FailWithErrno(errno);
    if (changeRate && can_set_bitrate(name, bitsPerSecond) != 0) {
        const int refused = errno;
        if (wasUp) can_do_start(name);
        return FailWithErrno(refused);
    }
    if (can_do_start(name) != 0) return FailWithErrno(errno);
    ClearPendingError();
    return true;
}

}  // namespace

std::nullptr_t SocketCanBackend::Fail(DWORD error, const std::string& problem) {
    if (!reported_.exchange(true)) {
        ReportSettingProblem("CAN" + std::to_string(device_) + ": (" + interface_ + "): " + problem);
    }
    SetLastError(error);
    return nullptr;
}

std::shared_ptr<CanPort> SocketCanBackend::OpenPort(unsigned) {
    const int fd = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        const int error = errno;
        return Fail(PlatformError(error), std::string("no raw CAN socket: ") + std::strerror(error));
    }
    const unsigned index = if_nametoindex(interface_.c_str());
    if (index == 0) {
        close(fd);
        return Fail(ERROR_DEV_NOT_EXIST, "no such interface");
    }
    const int on = 1;
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    if (setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        if (error == ENODEV) return Fail(ERROR_DEV_NOT_EXIST, "not a CAN interface");
        return Fail(PlatformError(error), std::strerror(error));
    }
    return std::make_shared<SocketCanPort>(fd, index, interface_);
}

}  // namespace telmira::platform::can
