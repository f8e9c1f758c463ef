// SPDX-License-Identifier: MIT
// The setting that maps CAN devices to Linux CAN interfaces and shared buses.
#include "device_mapping.h"

#include "quoted_setting.h"
#include "shared_bus/shared_bus.h"
#include "telmira_platform/can_driver.h"

namespace telmira::platform::can {
namespace {

// Parses the mapping setting into an interface name or a bus name for each device.
// ParseDeviceMapping cuts the text at commas, AddPair checks and stores one pair, and
// DeviceTargetProblem judges the target part. The first bad pair ends the work, and the result
// then holds only the error text.
constexpr std::string_view kPairSeparator = ",";
constexpr std::string_view kAssignment = ":=";
constexpr char kSharedBusMark = '@';

// ASCII classes, not the locale's: a program's locale must not change
// which settings are valid.
bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiLetter(char c) { return IsAsciiLower(c) || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// "CAN1" to "CAN8", any case; 0 for anything else.
unsigned DeviceNumber(std::string_view name) {
    if (name.size() != 4) return 0;
    for (size_t i = 0; i < 3; ++i) {
        if (AsciiUpper(name[i]) != "CAN"[i]) return 0;
    }
    const char digit = name[3];
    // "CAN8" gives 8, while "CAN0" and "CAN9" give 0; "CAN10" has already failed on its length.
    if (digit < '0' + static_cast<int>(kFirstDevice) || digit > '0' + static_cast<int>(kLastDevice)) return 0;
    return static_cast<unsigned>(digit - '0');
}

bool IsInterfaceNameCharacter(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-' || c == '.';
}

bool IsInterfaceName(std::string_view name) {
    // The two dot names need their own test, because the character check below would accept them
    // and Linux does not.
    if (name.empty() || name.size() > kMaxInterfaceNameLength || name == "." || name == "..") return false;
    for (char c : name) {
        if (!IsInterfaceNameCharacter(c)) return false;
    }
    return true;
}

// Adds one "CANn:=interface" or "CANn:=@bus" pair; false with mapping.error
// set if it is bad.
bool AddPair(std::string_view pair, DeviceMapping& mapping) {
    // Splits at the first ":=", so "CAN1:=can0" gives "CAN1" and "can0". A second ":=" would land
    // in the interface name, where ':' is refused.
    const size_t assignment = pair.find(kAssignment);
    if (assignment == std::string_view::npos) {
        mapping.error = QuotedSetting(pair) + " is not of the form CANn:=interface or CANn:=@bus";
        return false;
    }
    const std::string_view device = pair.substr(0, assignment);
    const std::string_view interface = pair.substr(assignment + kAssignment.size());
    const unsigned number = DeviceNumber(device);
    if (number == 0) {
        // The colon went with the separator and is added back for the message.
        mapping.error = QuotedSetting(std::string(device) + ":") + " is not one of CAN1: to CAN8:";
        return false;
    }
    // An accepted interface name is never empty, so text in either array marks the device as
    // taken: "CAN1:=can0,can1:=@lab" is refused, as case does not count.
    if (!mapping.interfaces[number].empty() || !mapping.buses[number].empty()) {
        mapping.error = "CAN" + std::to_string(number) + ": is mapped twice";
        return false;
    }
    // This also refuses an empty target, so front() below has a character to read.
    mapping.error = DeviceTargetProblem(interface);
    if (!mapping.error.empty()) return false;
    if (interface.front() == kSharedBusMark) {
        mapping.buses[number] = std::string(interface.substr(1));
    } else {
        mapping.interfaces[number] = std::string(interface);
    }
    return true;
}

}  // namespace

std::string DeviceTargetProblem(std::string_view target) {
    if (!target.empty() && target.front() == kSharedBusMark) {
        if (IsSharedBusName(target.substr(1))) return {};
        return QuotedSetting(target) + " is not a shared bus name (@ and 1 to 15 letters, digits, '_', '-')";
    }
    if (IsInterfaceName(target)) return {};
    return QuotedSetting(target) + " is not an interface name (1 to 15 letters, digits, '_', '-', '.')";
}

DeviceMapping ParseDeviceMapping(std::string_view setting) {
    DeviceMapping mapping;
    // Without this return an empty setting would be read as one empty pair and refused.
    if (setting.empty()) return mapping;
    for (size_t start = 0;;) {
        const size_t end = setting.find(kPairSeparator, start);
        // For the last pair `end` is npos, and substr then stops at the end of the text. A
        // trailing comma leaves an empty pair, which is refused.
        if (!AddPair(setting.substr(start, end - start), mapping)) {
            // Drops the good pairs before the bad one, so a setting is never applied in part.
            mapping.interfaces = {};
            mapping.buses = {};
            return mapping;
        }
        if (end == std::string_view::npos) return mapping;
        start = end + kPairSeparator.size();
    }
}

}  // namespace telmira::platform::can
