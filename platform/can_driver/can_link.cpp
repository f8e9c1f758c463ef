// One RTM_GETLINK request over route netlink. The link kind "can" marks a
// CAN controller; its IFLA_CAN_BITTIMING holds the bit rate once set.
#include "can_link.h"

#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace telmira::platform::can {
namespace {

constexpr std::string_view kControllerKind = "can";

// Owns the descriptor, so that every return path of the query closes it. Copying is deleted
// because two owners would close the same descriptor twice.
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
    // RTA_OK stops the walk when the bytes left cannot hold the attribute's header and stated
    // length; RTA_NEXT steps by the aligned length and lowers remaining.
    for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        // The type field also carries flag bits, such as the one for nested attributes; unmasked,
        // they would keep a type from matching its constant.
        visit(attribute->rta_type & NLA_TYPE_MASK, RTA_DATA(attribute), RTA_PAYLOAD(attribute));
    }
}

void ReadCanData(const void* data, size_t length, CanLink& link) {
    ForEachAttribute(data, length, [&](unsigned type, const void* payload, size_t size) {
        // A payload too short for the struct is skipped and leaves link.bitRate as it was.
        if (type != IFLA_CAN_BITTIMING || size < sizeof(can_bittiming)) return;
        can_bittiming timing;
        std::memcpy(&timing, payload, sizeof timing);
        link.bitRate = timing.bitrate;
    });
}

void ReadLinkInfo(const void* data, size_t length, CanLink& link) {
    ForEachAttribute(data, length, [&](unsigned type, const void* payload, size_t size) {
        if (type == IFLA_INFO_KIND) {
            const auto* kind = static_cast<const char*>(payload);
            // The kind may end with a null inside its payload: "can" plus a null has size 4, and
            // strnlen cuts it to 3 without reading past the payload. A "vcan" link compares
            // unequal.
            link.hasBitTiming = std::string_view(kind, strnlen(kind, size)) == kControllerKind;
        } else if (type == IFLA_INFO_DATA) {
            ReadCanData(payload, size, link);
        }
    });
}

}  // namespace

// On failure the result is empty and errno holds the reason: that of the failed socket call,
// EPROTO for a malformed reply, or the kernel's own error.
std::optional<CanLink> QueryCanLink(unsigned interfaceIndex) {
    NetlinkSocket netlink;
    if (netlink.fd() < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    // Without a dump flag the kernel answers for the one interface named by ifi_index, so a single
    // recv takes the reply.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = static_cast<int>(interfaceIndex);
    if (send(netlink.fd(), &request, sizeof request, 0) < 0) return std::nullopt;

    // Aligned for nlmsghdr because the buffer is read in place through that type.
    alignas(nlmsghdr) char reply[16384];
    const ssize_t received = recv(netlink.fd(), reply, sizeof reply, 0);
    if (received < 0) return std::nullopt;
    auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (!NLMSG_OK(header, static_cast<unsigned>(received))) {
        errno = EPROTO;
        return std::nullopt;
    }
    if (header->nlmsg_type == NLMSG_ERROR) {
        // Netlink reports errors as negative errno values: -ENODEV, for an index with no
        // interface, becomes ENODEV.
        errno = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        return std::nullopt;
    }
    auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    CanLink link;
    link.up = (info->ifi_flags & IFF_UP) != 0;
    // The attributes follow the ifinfomsg, and IFLA_PAYLOAD gives their length without it. A link
    // with no IFLA_LINKINFO keeps CanLink's initial kind and rate values.
    ForEachAttribute(IFLA_RTA(info), IFLA_PAYLOAD(header), [&](unsigned type, const void* payload, size_t size) {
        if (type == IFLA_LINKINFO) ReadLinkInfo(payload, size, link);
    });
    return link;
}

}  // namespace telmira::platform::can
