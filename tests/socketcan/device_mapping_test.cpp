// The setting that maps CAN1: to CAN8: to Linux CAN interfaces: a table of
// good and bad settings.
#include <gtest/gtest.h>

#include <map>

#include "telmira_platform/can_driver.h"

namespace telmira::test {
namespace {

using platform::can::DeviceMapping;
using platform::can::ParseDeviceMapping;

using Interfaces = std::map<unsigned, std::string>;

// Feeds setting strings to ParseDeviceMapping and checks the two things it gives back: an error
// text and an array of interface names indexed by device number. MappedOf reduces that array to a
// map of its non-empty entries, so a good setting is compared whole, including the devices it has
// to leave unmapped, and a bad one can be checked for mapping nothing. Index 0 is walked too, so a
// name stored there would show up as a difference.
Interfaces MappedOf(const DeviceMapping& mapping) {
    Interfaces mapped;
    for (unsigned device = 0; device < mapping.interfaces.size(); ++device) {
        if (!mapping.interfaces[device].empty()) mapped[device] = mapping.interfaces[device];
    }
    return mapped;
}

TEST(DeviceMapping, GoodSettings) {
    const struct {
        const char* setting;
        // Keyed by device number, so the order of the entries in the setting does not matter:
        // CAN8, CAN3, CAN5 is expected as 3, 5, 8.
        Interfaces mapped;
    } cases[] = {
        {"", {}},
        {"CAN1:=vcan0", {{1, "vcan0"}}},
        {"CAN1:=vcan0,CAN2:=can0", {{1, "vcan0"}, {2, "can0"}}},
        {"CAN8:=can1,CAN3:=vcan0,CAN5:=vcan0", {{3, "vcan0"}, {5, "vcan0"}, {8, "can1"}}},
        {"can4:=slcan0", {{4, "slcan0"}}},
        {"CAN2:=abcdefghijklmno", {{2, "abcdefghijklmno"}}},
        {"CAN6:=my_can-1.a", {{6, "my_can-1.a"}}},
        {"CAN7:=X", {{7, "X"}}},
    };
    for (const auto& c : cases) {
        const DeviceMapping mapping = ParseDeviceMapping(c.setting);
        EXPECT_EQ(mapping.error, "") << c.setting;
        EXPECT_EQ(MappedOf(mapping), c.mapped) << c.setting;
    }
}

// Several cases sit one step beyond a good one: a name of 16 characters where 15 pass, or a
// trailing comma that leaves an empty last entry.
TEST(DeviceMapping, BadSettings) {
    const struct {
        const char* setting;
        const char* error;
    } cases[] = {
        {"CAN1:", "\"CAN1:\" is not of the form CANn:=interface"},
        {"CAN1=vcan0", "\"CAN1=vcan0\" is not of the form CANn:=interface"},
        {"vcan0", "\"vcan0\" is not of the form CANn:=interface"},
        {"CAN1:=vcan0;CAN2:=can0", "\"vcan0;CAN2:=can0\" is not an interface name"},
        {"CAN1:=vcan0,", "\"\" is not of the form CANn:=interface"},
        {",CAN1:=vcan0", "\"\" is not of the form CANn:=interface"},
        {"CAN1:=vcan0,,CAN2:=can0", "\"\" is not of the form CANn:=interface"},
        {"CAN0:=vcan0", "\"CAN0:\" is not one of CAN1: to CAN8:"},
        {"CAN9:=vcan0", "\"CAN9:\" is not one of CAN1: to CAN8:"},
        {"CAN10:=vcan0", "\"CAN10:\" is not one of CAN1: to CAN8:"},
        {"CAN01:=vcan0", "\"CAN01:\" is not one of CAN1: to CAN8:"},
        {"COM1:=vcan0", "\"COM1:\" is not one of CAN1: to CAN8:"},
        {" CAN1:=vcan0", "\" CAN1:\" is not one of CAN1: to CAN8:"},
        {":=vcan0", "\":\" is not one of CAN1: to CAN8:"},
        {"CAN1:=", "\"\" is not an interface name"},
        {"CAN1:=abcdefghijklmnop", "\"abcdefghijklmnop\" is not an interface name"},
        {"CAN1:=vcan 0", "\"vcan 0\" is not an interface name"},
        {"CAN1:=vcan0 ", "\"vcan0 \" is not an interface name"},
        {"CAN1:=../x", "\"../x\" is not an interface name"},
        {"CAN1:=can:0", "\"can:0\" is not an interface name"},
        {"CAN1:=.", "\".\" is not an interface name"},
        {"CAN1:=..", "\"..\" is not an interface name"},
        {"CAN1:=v\xC3\xA4n", "\"v\xC3\xA4n\" is not an interface name"},
        {"CAN1:=vcan0,CAN1:=vcan1", "CAN1: is mapped twice"},
        {"CAN2:=vcan0,can2:=vcan0", "CAN2: is mapped twice"},
    };
    for (const auto& c : cases) {
        const DeviceMapping mapping = ParseDeviceMapping(c.setting);
        // Compares only as many characters as the expected text has, so the parser may add detail
        // after it. An error that is shorter or empty still fails.
        EXPECT_EQ(mapping.error.substr(0, std::string(c.error).size()), c.error) << c.setting;
        // Matters most where a valid entry comes first, as in "CAN1:=vcan0,": CAN1 must not stay
        // mapped once the rest is refused.
        EXPECT_TRUE(MappedOf(mapping).empty()) << "nothing of a bad setting is used: " << c.setting;
    }
}

}  // namespace
}  // namespace telmira::test
