// SPDX-License-Identifier: MIT
// Any text as the host layer's device-mapping setting: the parser accepts
// exactly the settings that the grammar below allows, maps what they say,
// keeps nothing of a refused one and says why; an accepted mapping written
// out again parses to the same mapping.
//
// Grammar: empty, or comma-separated pairs "CANn:=interface" (CAN in any
// case, n from 1 to 8, each device once), an interface name being 1 to 15
// letters, digits, '_', '-' or '.', but not "." or ".."; or "CANn:=@bus", a
// shared bus name being 1 to 15 letters, digits, '_' or '-'.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "telmira_platform/can_driver.h"

namespace {

using telmira::fuzz::Require;
namespace can = telmira::platform::can;

using Names = std::array<std::string, can::kLastDevice + 1>;

struct Mapped {
    Names interfaces;
    Names buses;

    bool operator==(const Mapped&) const = default;
};

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool IsName(std::string_view name) {
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    for (char c : name) {
        if (!IsNameCharacter(c)) return false;
    }
    return true;
}

bool IsBusName(std::string_view name) { return name.find('.') == std::string_view::npos && IsName(name); }

bool SameLetter(char c, char upper) { return c == upper || c == upper - 'A' + 'a'; }

// One pair into `mapped`; false if it does not fit the grammar.
bool AddPair(std::string_view pair, Mapped& mapped) {
    if (pair.size() < 7 || !SameLetter(pair[0], 'C') || !SameLetter(pair[1], 'A') || !SameLetter(pair[2], 'N')) {
        return false;
    }
    if (pair[3] < '1' || pair[3] > '8' || pair.substr(4, 2) != ":=") return false;
    const unsigned device = static_cast<unsigned>(pair[3] - '0');
    const std::string_view name = pair.substr(6);
    if (!mapped.interfaces[device].empty() || !mapped.buses[device].empty()) return false;
    if (!name.empty() && name[0] == '@') {
        if (!IsBusName(name.substr(1))) return false;
        mapped.buses[device] = std::string(name.substr(1));
        return true;
    }
    if (!IsName(name)) return false;
    mapped.interfaces[device] = std::string(name);
    return true;
}

std::optional<Mapped> ModelMapping(std::string_view setting) {
    Mapped mapped;
    if (setting.empty()) return mapped;
    size_t start = 0;
    while (true) {
        size_t comma = start;
        while (comma < setting.size() && setting[comma] != ',') ++comma;
        if (!AddPair(setting.substr(start, comma - start), mapped)) return std::nullopt;
        if (comma == setting.size()) return mapped;
        start = comma + 1;
    }
}

std::string Formatted(const Mapped& mapped) {
    std::string setting;
    for (unsigned device = can::kFirstDevice; device <= can::kLastDevice; ++device) {
        const bool bus = !mapped.buses[device].empty();
        if (mapped.interfaces[device].empty() && !bus) continue;
        if (!setting.empty()) setting += ',';
        setting +=
            "CAN" + std::to_string(device) + ":=" + (bus ? "@" + mapped.buses[device] : mapped.interfaces[device]);
    }
    return setting;
}

Mapped MappedOf(const can::DeviceMapping& mapping) { return {mapping.interfaces, mapping.buses}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view setting(reinterpret_cast<const char*>(data), size);
    const can::DeviceMapping mapping = can::ParseDeviceMapping(setting);
    const std::optional<Mapped> expected = ModelMapping(setting);

    Require(mapping.error.empty() == expected.has_value(), "the parser accepts exactly the grammar's settings");
    if (!expected) {
        Require(MappedOf(mapping) == Mapped{}, "nothing of a refused setting is mapped");
        return 0;
    }
    Require(MappedOf(mapping) == *expected, "an accepted setting maps what it says");
    const can::DeviceMapping again = can::ParseDeviceMapping(Formatted(MappedOf(mapping)));
    Require(again.error.empty() && MappedOf(again) == MappedOf(mapping),
            "an accepted mapping, written out again, parses to the same mapping");
    return 0;
}
