// SPDX-License-Identifier: MIT
// The driver's rtnetlink questions against the guest's kernel: the kind,
// rate and state of vcan and controller links, and the transmit counts a
// waiting send watches for progress, compared with sysfs.
#include <net/if.h>

#include <fstream>
#include <string>

#include "socketcan/can_link.h"
#include "guest_support.h"

namespace telmira::test {
namespace {

using platform::can::QueryCanLink;

// Returns 0 when the file cannot be opened or holds no number.
uint64_t SysfsCount(const std::string& interface, const std::string& name) {
    std::ifstream file("/sys/class/net/" + interface + "/statistics/" + name);
    uint64_t value = 0;
    file >> value;
    return value;
}

// The totals are compared with sysfs read after the query, so nothing else may be using vcan0
// between the two.
TEST(CanLink, VcanHasNoBitTimingAndCountsWhatItSends) {
    const unsigned index = if_nametoindex("vcan0");
    ASSERT_NE(index, 0u);
    // The counters may already stand above zero here, so the three frames are checked as a
    // difference between two snapshots.
    const auto before = QueryCanLink(index);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->hasBitTiming);
    EXPECT_TRUE(before->up);
    EXPECT_FALSE(before->status);
    for (int n = 0; n < 3; ++n) Cansend("vcan0", "123#01");
    const auto after = QueryCanLink(index);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->counters.transmitted, SysfsCount("vcan0", "tx_packets"));
    EXPECT_EQ(after->counters.LeftTheQueue() - before->counters.LeftTheQueue(), 3u);
    EXPECT_EQ(after->counters.receiveOverruns, SysfsCount("vcan0", "rx_over_errors"));
    EXPECT_EQ(after->counters.receiveDropped, SysfsCount("vcan0", "rx_dropped"));
}

TEST(CanLink, ControllerRateAndStateUpAndDown) {
    const unsigned index = if_nametoindex("can1");
    ASSERT_NE(index, 0u);
    // The kernel refuses a new bit rate while the interface is up, so the link goes down first.
    // The test ends with can1 up at 125 kbit/s.
    ASSERT_EQ(RunCommand("ip link set can1 down").status, 0);
    ASSERT_EQ(can_set_bitrate("can1", 125000), 0);
    auto link = QueryCanLink(index);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->hasBitTiming);
    EXPECT_FALSE(link->up);
    EXPECT_EQ(link->bitRate, 125000u);
    ASSERT_TRUE(link->status);
    EXPECT_EQ(link->status->state, TELMIRA_CAN_STOPPED);
    ASSERT_EQ(RunCommand("ip link set can1 up").status, 0);
    // An answer is a snapshot; the restarted link has to be queried again to show its new state.
    link = QueryCanLink(index);
    ASSERT_TRUE(link && link->status);
    EXPECT_TRUE(link->up);
    EXPECT_EQ(link->status->state, TELMIRA_CAN_ERROR_ACTIVE);
}

TEST(CanLink, AnIndexWithoutAnInterfaceIsNoDevice) {
    // Cleared so that the ENODEV below must come from this query and not from an earlier call.
    errno = 0;
    // 0x7FFFFFF0 is still positive as the signed int the kernel uses for an index, but far above
    // those it hands out.
    EXPECT_FALSE(QueryCanLink(0x7FFFFFF0));
    EXPECT_EQ(errno, ENODEV);
}

}  // namespace
}  // namespace telmira::test
