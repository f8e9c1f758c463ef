// SPDX-License-Identifier: MIT
// The few rtnetlink requests the backend makes of the kernel about one
// interface, by its index: a link's attributes, and a change of its flags or
// CAN bit rate. Asked directly, not through a library that prints on the
// program's standard error; a request is answered by the kernel alone, so
// errno says what went wrong.
#pragma once

#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace telmira::platform::can {

// An attribute's type and payload within a reply held by the caller.
struct LinkAttribute {
    unsigned type;
    const void* data;
    size_t size;
};

// Calls visit(LinkAttribute) for each attribute in [data, data + size).
template <typename Visit>
void ForEachAttribute(const void* data, size_t size, Visit visit) {
    auto* attribute = static_cast<const rtattr*>(data);
    auto remaining = static_cast<unsigned>(size);
    for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        visit(LinkAttribute{static_cast<unsigned>(attribute->rta_type & NLA_TYPE_MASK), RTA_DATA(attribute),
                            RTA_PAYLOAD(attribute)});
    }
}

// RTM_GETLINK's reply: the link's header, then its attributes.
struct LinkReply {
    std::vector<char> message;
    const ifinfomsg& Info() const { return *static_cast<const ifinfomsg*>(NLMSG_DATA(Header())); }
    template <typename Visit>
    void ForEachAttribute(Visit visit) const {
        can::ForEachAttribute(IFLA_RTA(&Info()), IFLA_PAYLOAD(Header()), visit);
    }

private:
    const nlmsghdr* Header() const { return reinterpret_cast<const nlmsghdr*>(message.data()); }
};

// Nothing, with errno set (ENODEV for an index no interface has).
std::optional<LinkReply> GetLink(unsigned interfaceIndex);

// Brings the link up or down; false with errno (EPERM without CAP_NET_ADMIN).
bool SetLinkUp(unsigned interfaceIndex, bool up);

// A CAN controller's bit rate, the kernel computing the bit timing; false
// with errno (EINVAL for a rate the controller cannot run, EBUSY while up).
bool SetCanBitRate(unsigned interfaceIndex, uint32_t bitsPerSecond);

}  // namespace telmira::platform::can
