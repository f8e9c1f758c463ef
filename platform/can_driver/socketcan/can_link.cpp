// SPDX-License-Identifier: MIT
// libsocketcan answers for the bit rate and the bus state, on a thread of
// the driver: it keeps kilobytes of netlink buffers on the stack. It cannot
// tell a CAN controller from a vcan quietly (it prints when asked about a
// vcan), so one RTM_GETLINK request tells that first, and whether the link
// is up: the link kind "can" marks a controller.
#include "can_link.h"

#include <libsocketcan.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/thread_start.h"

namespace telmira::platform::can {
namespace {

constexpr std::string_view kControllerKind = "can";

struct StateName {
    int kernel;
    telmira_can_state state;
};

constexpr StateName kStates[] = {
    {CAN_STATE_ERROR_ACTIVE, TELMIRA_CAN_ERROR_ACTIVE},
    {CAN_STATE_ERROR_WARNING, TELMIRA_CAN_ERROR_WARNING},
    {CAN_STATE_ERROR_PASSIVE, TELMIRA_CAN_ERROR_PASSIVE},
    {CAN_STATE_BUS_OFF, TELMIRA_CAN_BUS_OFF},
    {CAN_STATE_STOPPED, TELMIRA_CAN_STOPPED},
    {CAN_STATE_SLEEPING, TELMIRA_CAN_STOPPED},
};

std::optional<telmira_can_state> StateOf(int kernel) {
    for (const StateName& entry : kStates) {
        if (entry.kernel == kernel) return entry.state;
    }
    return std::nullopt;
}

class NetlinkSocket {
public:
    NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket() {
        if (fd_ >= 0) close(fd_);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Calls visit(type, payload, length) for each attribute in [data, data + length).
template <typename Visit>
void ForEachAttribute(const void* data, size_t length, Visit visit) {
    auto* attribute = static_cast<const rtattr*>(data);
    auto remaining = static_cast<unsigned>(length);
    for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        visit(attribute->rta_type & NLA_TYPE_MASK, RTA_DATA(attribute), RTA_PAYLOAD(attribute));
    }
}

bool IsControllerKind(const void* linkInfo, size_t length) {
    bool controller = false;
    ForEachAttribute(linkInfo, length, [&](unsigned type, const void* payload, size_t size) {
        if (type != IFLA_INFO_KIND) return;
        const auto* kind = static_cast<const char*>(payload);
        controller = std::string_view(kind, strnlen(kind, size)) == kControllerKind;
    });
    return controller;
}

// The link's kind and flags; the name and rate are left for the caller.
std::optional<CanLink> QueryLinkKind(unsigned interfaceIndex) {
    NetlinkSocket netlink;
    if (netlink.fd() < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = static_cast<int>(interfaceIndex);
    if (send(netlink.fd(), &request, sizeof request, 0) < 0) return std::nullopt;

    // On the heap, at the size the kernel says it has: a caller may run on
    // a small stack, and a link's attributes take kilobytes.
    const ssize_t size = recv(netlink.fd(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (size < 0) return std::nullopt;
    std::vector<char> reply(static_cast<size_t>(size));
    const ssize_t received = recv(netlink.fd(), reply.data(), reply.size(), 0);
    if (received < 0) return std::nullopt;
    auto* header = reinterpret_cast<const nlmsghdr*>(reply.data());
    if (!NLMSG_OK(header, static_cast<unsigned>(received))) {
        errno = EPROTO;
        return std::nullopt;
    }
    if (header->nlmsg_type == NLMSG_ERROR) {
        errno = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        return std::nullopt;
    }
    auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    CanLink link;
    link.up = (info->ifi_flags & IFF_UP) != 0;
    ForEachAttribute(IFLA_RTA(info), IFLA_PAYLOAD(header), [&](unsigned type, const void* payload, size_t size) {
        if (type == IFLA_LINKINFO) link.hasBitTiming = IsControllerKind(payload, size);
    });
    return link;
}

}  // namespace

std::optional<std::string> InterfaceName(unsigned interfaceIndex) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(interfaceIndex, name) == nullptr) {
        errno = ENODEV;
        return std::nullopt;
    }
    return std::string(name);
}

std::optional<CanLink> QueryCanLink(unsigned interfaceIndex) {
    std::optional<CanLink> link = QueryLinkKind(interfaceIndex);
    std::optional<std::string> name = InterfaceName(interfaceIndex);
    if (!link || !name) return std::nullopt;
    link->name = std::move(*name);
    can_bittiming timing{};
    if (link->hasBitTiming && OnDriverThread([&] { return can_get_bittiming(link->name.c_str(), &timing); }) == 0) {
        link->bitRate = timing.bitrate;
    }
    return link;
}

// Controllers that keep no error counters report them as 0.
std::optional<CanBusStatus> QueryBusStatus(unsigned interfaceIndex) {
    const std::optional<CanLink> link = QueryCanLink(interfaceIndex);
    if (!link || !link->hasBitTiming) return std::nullopt;
    return OnDriverThread([&]() -> std::optional<CanBusStatus> {
        int kernelState;
        if (can_get_state(link->name.c_str(), &kernelState) != 0) return std::nullopt;
        can_berr_counter counters{};
        if (can_get_berr_counter(link->name.c_str(), &counters) != 0) counters = can_berr_counter{};
        return BusStatusOf(kernelState, counters);
    });
}

std::optional<CanBusStatus> BusStatusOf(int kernelState, const can_berr_counter& counters) {
    const std::optional<telmira_can_state> state = StateOf(kernelState);
    if (!state) return std::nullopt;
    return CanBusStatus{*state, counters.txerr, counters.rxerr};
}

}  // namespace telmira::platform::can
