// SPDX-License-Identifier: MIT
// The link kind "can" marks a controller; its IFLA_INFO_DATA holds the bit
// timing, the state and the error counters.
#include "can_link.h"

#include <linux/if_link.h>
#include <net/if.h>

#include <cstring>
#include <string_view>

#include "rtnetlink.h"

namespace telmira::platform::can {
namespace {

// Turns one RTM_GETLINK reply into a CanLink. QueryCanLink fetches the reply and walks its
// top-level attributes; ReadLinkInfo descends into IFLA_LINKINFO and ReadControllerData into the
// IFLA_INFO_DATA nested there, while BusStatusOf translates the kernel's state number. Nothing is
// kept between calls, and an attribute that is absent or too short leaves its field at the
// default.
constexpr std::string_view kControllerKind = "can";

struct StateName {
    int kernel;
    telmira_can_state state;
};

// Stopped and sleeping share one public state, so the table cannot be read backwards. A kernel
// state without a row gives no status at all.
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

// Ends at the first NUL or at the payload's end, so "can" matches with or without its terminator.
// The view points into the reply and must not outlive it.
std::string_view Text(const LinkAttribute& attribute) {
    const auto* text = static_cast<const char*>(attribute.data);
    return {text, strnlen(text, attribute.size)};
}

// A fixed-size payload copied out; false when the kernel's is shorter.
template <typename Value>
bool Read(const LinkAttribute& attribute, Value& value) {
    if (attribute.size < sizeof value) return false;
    // Copied, not cast: netlink aligns attributes to 4 bytes only, while rtnl_link_stats64 holds
    // 64-bit fields. A longer payload is accepted and its tail ignored.
    std::memcpy(&value, attribute.data, sizeof value);
    return true;
}

// What a controller's IFLA_INFO_DATA tells.
struct ControllerData {
    can_bittiming timing{};
    // Optional because CAN_STATE_ERROR_ACTIVE is 0: a missing state must not read as a healthy
    // one.
    std::optional<uint32_t> state;
    can_berr_counter counters{};
};

ControllerData ReadControllerData(const LinkAttribute& data) {
    ControllerData controller;
    ForEachAttribute(data.data, data.size, [&](const LinkAttribute& attribute) {
        uint32_t state = 0;
        if (attribute.type == IFLA_CAN_BITTIMING) Read(attribute, controller.timing);
        if (attribute.type == IFLA_CAN_BERR_COUNTER) Read(attribute, controller.counters);
        if (attribute.type == IFLA_CAN_STATE && Read(attribute, state)) controller.state = state;
    });
    return controller;
}

void ReadLinkInfo(const LinkAttribute& info, CanLink& link) {
    // Held until the walk ends, so that the kind is known before the data is interpreted,
    // whichever comes first.
    std::optional<LinkAttribute> data;
    ForEachAttribute(info.data, info.size, [&](const LinkAttribute& attribute) {
        if (attribute.type == IFLA_INFO_KIND) link.hasBitTiming = Text(attribute) == kControllerKind;
        if (attribute.type == IFLA_INFO_DATA) data = attribute;
    });
    if (!link.hasBitTiming || !data) return;
    const ControllerData controller = ReadControllerData(*data);
    link.bitRate = controller.timing.bitrate;
    if (controller.state) link.status = BusStatusOf(static_cast<int>(*controller.state), controller.counters);
}

LinkCounters CountersOf(const rtnl_link_stats64& stats) {
    // Filled by position: the order must stay that of LinkCounters' members, which share one type,
    // so a swap would still compile.
    return {stats.tx_packets, stats.tx_dropped, stats.tx_errors, stats.rx_over_errors, stats.rx_dropped};
}

}  // namespace

std::optional<CanLink> QueryCanLink(unsigned interfaceIndex) {
    const std::optional<LinkReply> reply = GetLink(interfaceIndex);
    if (!reply) return std::nullopt;
    CanLink link;
    link.up = (reply->Info().ifi_flags & IFF_UP) != 0;
    reply->ForEachAttribute([&](const LinkAttribute& attribute) {
        rtnl_link_stats64 stats{};
        if (attribute.type == IFLA_LINKINFO) ReadLinkInfo(attribute, link);
        if (attribute.type == IFLA_STATS64 && Read(attribute, stats)) link.counters = CountersOf(stats);
    });
    return link;
}

std::optional<CanBusStatus> QueryBusStatus(unsigned interfaceIndex) {
    const std::optional<CanLink> link = QueryCanLink(interfaceIndex);
    return link ? link->status : std::nullopt;
}

std::optional<CanBusStatus> BusStatusOf(int kernelState, const can_berr_counter& counters) {
    const std::optional<telmira_can_state> state = StateOf(kernelState);
    if (!state) return std::nullopt;
    return CanBusStatus{*state, counters.txerr, counters.rxerr};
}

}  // namespace telmira::platform::can
