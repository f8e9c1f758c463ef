// SPDX-License-Identifier: MIT
#include "rtnetlink.h"

#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telmira::platform::can {
namespace {

// Sends one request to the kernel's routing netlink and reads one reply, on a socket opened for
// that exchange alone. GetLink, SetLinkUp and SetCanBitRate each fill a LinkRequest, whose buffer
// grows with its attributes, and hand it to Transact, which turns a kernel refusal into errno.
// GetLink goes on to check the reply's type; the two changes only ask whether Transact succeeded.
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

// A request being built: the netlink header, the link header, attributes.
class LinkRequest {
public:
    LinkRequest(uint16_t type, uint16_t flags, unsigned interfaceIndex) : bytes_(NLMSG_SPACE(sizeof(ifinfomsg))) {
        Header().nlmsg_type = type;
        Header().nlmsg_flags = NLM_F_REQUEST | flags;
        Info().ifi_family = AF_UNSPEC;
        Info().ifi_index = static_cast<int>(interfaceIndex);
    }

    // The reference points into bytes_ and is invalid after an Add or Open, which may move the
    // buffer.
    ifinfomsg& Info() { return *static_cast<ifinfomsg*>(NLMSG_DATA(&Header())); }

    void Add(unsigned short type, const void* data, size_t size) {
        const size_t at = bytes_.size();
        // The buffer grows by the padded size, so the next attribute starts aligned, but rta_len
        // leaves the padding out: 5 bytes of data take 12 and record 9.
        bytes_.resize(at + RTA_SPACE(size));
        auto* attribute = reinterpret_cast<rtattr*>(bytes_.data() + at);
        attribute->rta_type = type;
        attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        if (size != 0) std::memcpy(RTA_DATA(attribute), data, size);
    }
    // A nested attribute: its members are added between Open and Close.
    size_t Open(unsigned short type) {
        // An offset rather than a pointer, since later members may move the buffer.
        const size_t at = bytes_.size();
        Add(type, nullptr, 0);
        return at;
    }
    void Close(size_t opened) {
        // Counts the nested header and all added since. In SetCanBitRate the inner attribute is 4
        // + 36 = 40 bytes, the outer 4 + 8 + 40 = 52.
        reinterpret_cast<rtattr*>(bytes_.data() + opened)->rta_len =
            static_cast<unsigned short>(bytes_.size() - opened);
    }

    const std::vector<char>& Bytes() {
        Header().nlmsg_len = static_cast<uint32_t>(bytes_.size());
        return bytes_;
    }

private:
    nlmsghdr& Header() { return *reinterpret_cast<nlmsghdr*>(bytes_.data()); }
    std::vector<char> bytes_;
};

// Sends the request and reads its one reply, at the size the kernel says
// it has: a link's attributes take kilobytes. Nothing, with errno, when the
// kernel refuses the request.
std::optional<std::vector<char>> Transact(LinkRequest& request) {
    NetlinkSocket netlink;
    if (netlink.fd() < 0) return std::nullopt;
    const std::vector<char>& bytes = request.Bytes();
    if (send(netlink.fd(), bytes.data(), bytes.size(), 0) < 0) return std::nullopt;
    // MSG_TRUNC gives the message's full length despite the empty buffer, and MSG_PEEK leaves it
    // queued for the second recv.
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
        // The kernel sends a negated errno: -EPERM becomes EPERM.
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        if (error == 0) return reply;  // the acknowledgement of a change
        errno = error;
        return std::nullopt;
    }
    return reply;
}

}  // namespace

std::optional<LinkReply> GetLink(unsigned interfaceIndex) {
    LinkRequest request(RTM_GETLINK, 0, interfaceIndex);
    std::optional<std::vector<char>> reply = Transact(request);
    if (!reply) return std::nullopt;
    // Transact also passes an acknowledgement as success, and that carries no ifinfomsg for
    // LinkReply to read.
    if (reinterpret_cast<const nlmsghdr*>(reply->data())->nlmsg_type != RTM_NEWLINK) {
        errno = EPROTO;
        return std::nullopt;
    }
    return LinkReply{std::move(*reply)};
}

bool SetLinkUp(unsigned interfaceIndex, bool up) {
    // Without NLM_F_ACK a successful change gets no answer, and Transact would block in recv.
    LinkRequest request(RTM_NEWLINK, NLM_F_ACK, interfaceIndex);
    // ifi_change is the mask of flags to alter: the interface's others stay as they are.
    request.Info().ifi_change = IFF_UP;
    request.Info().ifi_flags = up ? IFF_UP : 0;
    return Transact(request).has_value();
}

bool SetCanBitRate(unsigned interfaceIndex, uint32_t bitsPerSecond) {
    LinkRequest request(RTM_NEWLINK, NLM_F_ACK, interfaceIndex);
    const size_t info = request.Open(IFLA_LINKINFO);
    request.Add(IFLA_INFO_KIND, "can", sizeof "can");
    const size_t data = request.Open(IFLA_INFO_DATA);
    can_bittiming timing{};
    timing.bitrate = bitsPerSecond;
    request.Add(IFLA_CAN_BITTIMING, &timing, sizeof timing);
    request.Close(data);
    request.Close(info);
    return Transact(request).has_value();
}

}  // namespace telmira::platform::can
