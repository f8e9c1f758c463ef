// SPDX-License-Identifier: MIT
// The setting that maps CAN1: to CAN8: to Linux CAN interfaces: a table of
// good and bad settings.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "telmira_platform/can_driver.h"

namespace telmira::test {
namespace {

using platform::can::DeviceMapping;
using platform::can::ParseDeviceMapping;

using Interfaces = std::map<unsigned, std::string>;

// Feeds setting strings to ParseDeviceMapping and checks both halves of the result, the error text
// and the interface names. MappedOf reduces the slots, indexed by device number, to a map of the
// filled ones, so a name in the wrong slot, slot 0 included, shows as clearly as a missing one.
// Good settings must leave the error empty, and bad ones must give their message and map nothing.
// Latin1Locale changes the process's character classification for one test, which shows that the
// accepted characters do not follow the locale.
Interfaces MappedOf(const DeviceMapping& mapping) {
    Interfaces mapped;
    for (unsigned device = 0; device < mapping.interfaces.size(); ++device) {
        if (!mapping.interfaces[device].empty()) mapped[device] = mapping.interfaces[device];
    }
    return mapped;
}

TEST(DeviceMapping, GoodSettings) {
    // Devices may come in any order, two of them may share an interface, and the device name is
    // accepted in lower case. The 15 letters of abcdefghijklmno are the longest name taken, since
    // Linux allows 16 bytes with the closing NUL.
    const struct {
        const char* setting;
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

TEST(DeviceMapping, BadSettings) {
    // An empty entry is an error even after a last comma, and a semicolon does not separate
    // entries but becomes part of the name. The quoted text has control bytes written as \x1b or
    // \x0a and a backslash doubled, while the UTF-8 bytes of a name stay as they are.
    const struct {
        const char* setting;
        const char* error;
    } cases[] = {
        {"CAN1:", "\"CAN1:\" is not of the form CANn:=interface or CANn:=@bus"},
        {"CAN1=vcan0", "\"CAN1=vcan0\" is not of the form CANn:=interface or CANn:=@bus"},
        {"vcan0", "\"vcan0\" is not of the form CANn:=interface or CANn:=@bus"},
        {"CAN1:=vcan0;CAN2:=can0", "\"vcan0;CAN2:=can0\" is not an interface name"},
        {"CAN1:=vcan0,", "\"\" is not of the form CANn:=interface or CANn:=@bus"},
        {",CAN1:=vcan0", "\"\" is not of the form CANn:=interface or CANn:=@bus"},
        {"CAN1:=vcan0,,CAN2:=can0", "\"\" is not of the form CANn:=interface or CANn:=@bus"},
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
        {"CAN1:=\x1b[2J", "\"\\x1b[2J\" is not an interface name"},
        {"CAN1\n:=vcan0", "\"CAN1\\x0a:\" is not one of CAN1: to CAN8:"},
        {"CAN1:=a\x7f\\", "\"a\\x7f\\\\\" is not an interface name"},
    };
    for (const auto& c : cases) {
        const DeviceMapping mapping = ParseDeviceMapping(c.setting);
        // Compares only the start, so a message may go on after the listed text; a shorter message
        // still fails.
        EXPECT_EQ(mapping.error.substr(0, std::string(c.error).size()), c.error) << c.setting;
        EXPECT_TRUE(MappedOf(mapping).empty()) << "nothing of a bad setting is used: " << c.setting;
    }
}

// A Latin-1 character classification made for the test in its own folder
// (nothing is installed) and set for the process, as the panel's toolkit
// sets the locale, while the object lives.
class Latin1Locale {
public:
    // Keeps the old name as a string of its own, because a later setlocale call may overwrite the
    // text that the query returns.
    Latin1Locale() : previous_(setlocale(LC_CTYPE, nullptr)) {
        const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "latin1-locale";
        std::filesystem::create_directories(folder);
        // The output name holds a slash, which makes localedef write to that folder and not to the
        // system's locale archive.
        const std::string make = "localedef -i de_DE -f ISO-8859-1 '" + (folder / kName).string() + "' 2>/dev/null";
        // Without localedef or its source files inForce_ stays false, the locale is unchanged and
        // the test skips itself.
        if (std::system(make.c_str()) != 0) return;
        // glibc looks for locales under LOCPATH when setlocale loads one, so it has to be set
        // before the next call.
        setenv("LOCPATH", folder.c_str(), 1);
        inForce_ = setlocale(LC_CTYPE, kName) != nullptr;
        unsetenv("LOCPATH");
    }
    ~Latin1Locale() { setlocale(LC_CTYPE, previous_.c_str()); }
    // A copy would restore the old locale when it is destroyed, while the first object still
    // counts on Latin-1.
    Latin1Locale(const Latin1Locale&) = delete;
    Latin1Locale& operator=(const Latin1Locale&) = delete;
    bool InForce() const { return inForce_; }

private:
    // Serves both as the folder that localedef fills and as the name setlocale looks up under
    // LOCPATH, so the two must stay the same.
    static constexpr const char* kName = "de_DE.ISO-8859-1";
    std::string previous_;
    bool inForce_ = false;
};

// Letters and digits are ASCII ones whatever the program's locale: in
// Latin-1, 0xE4 and 0xC4 are letters to isalnum.
TEST(DeviceMapping, CharacterClassesAreAsciiUnderALatin1Locale) {
    // Must live to the end of the test, since its destructor puts the old locale back.
    const Latin1Locale latin1;
    if (!latin1.InForce()) GTEST_SKIP() << "localedef could not make a Latin-1 locale";
    // Proves that isalnum now takes 0xE4 for a letter; otherwise the refusals below would hold for
    // any parser that asks isalnum.
    ASSERT_NE(isalnum(0xE4), 0) << "the locale is not in force";
    for (const char* setting : {"CAN1:=vc\xE4n0", "CAN1:=\xC4", "CAN2:=vcan0,CAN3:=\xE4"}) {
        const DeviceMapping mapping = ParseDeviceMapping(setting);
        EXPECT_NE(mapping.error.find("is not an interface name"), std::string::npos) << setting;
        EXPECT_TRUE(MappedOf(mapping).empty()) << setting;
    }
    // Plain letters, digits and the underscore still pass under this locale, so the refusals come
    // from the non-ASCII bytes alone.
    EXPECT_EQ(MappedOf(ParseDeviceMapping("can4:=Vcan0_9")), (Interfaces{{4, "Vcan0_9"}}));
}

}  // namespace
}  // namespace telmira::test
