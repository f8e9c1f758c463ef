// SPDX-License-Identifier: MIT
#include "board_channels.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

namespace telmira::platform::can {
namespace {

namespace fs = std::filesystem;

// The board's bridge, as the board count knows it.
constexpr uint16_t kBoardVendorId = 0x10B5;
constexpr uint16_t kBoardDeviceId = 0x9030;
constexpr unsigned kBusCount = 255;  // buses 0 to 254, as the count scans
constexpr unsigned kDevicesPerBus = 32;
constexpr unsigned kChannelsPerBoard = 2;
constexpr const char* kDevicesFolder = "/bus/pci/devices";

struct Slot {
    unsigned bus;
    unsigned device;
    fs::path folder;
};

// "0000:BB:DD.0" of a slot the count scans; nothing for other names.
std::optional<Slot> SlotOf(const fs::path& folder) {
    const std::string name = folder.filename().string();
    unsigned bus = 0, device = 0, function = 0;
    int length = 0;
    if (std::sscanf(name.c_str(), "0000:%2x:%2x.%1x%n", &bus, &device, &function, &length) != 3 ||
        static_cast<size_t>(length) != name.size()) {
        return std::nullopt;
    }
    if (function != 0 || bus >= kBusCount || device >= kDevicesPerBus) return std::nullopt;
    return Slot{bus, device, folder};
}

// The identifiers at the start of the slot's configuration space.
bool HoldsBoard(const Slot& slot) {
    const int fd = open((slot.folder / "config").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    unsigned char ids[4] = {};
    const bool read = pread(fd, ids, sizeof ids, 0) == static_cast<ssize_t>(sizeof ids);
    close(fd);
    return read && (ids[0] | ids[1] << 8) == kBoardVendorId && (ids[2] | ids[3] << 8) == kBoardDeviceId;
}

std::vector<Slot> Boards(const std::string& root) {
    std::vector<Slot> boards;
    std::error_code error;
    for (fs::directory_iterator entry(root + kDevicesFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::optional<Slot> slot = SlotOf(entry->path());
        if (slot && HoldsBoard(*slot)) boards.push_back(*slot);
    }
    std::sort(boards.begin(), boards.end(),
              [](const Slot& a, const Slot& b) { return std::tie(a.bus, a.device) < std::tie(b.bus, b.device); });
    return boards;
}

// A number as sysfs writes it: dev_id in hexadecimal ("0x1"), dev_port in
// decimal; 0 where the file is missing.
unsigned long NumberIn(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    in >> text;
    return std::strtoul(text.c_str(), nullptr, 0);
}

struct Interface {
    unsigned long id;
    unsigned long port;
    std::string name;
    bool operator<(const Interface& other) const {
        return std::tie(id, port, name) < std::tie(other.id, other.port, other.name);
    }
};

std::vector<Interface> InterfacesOf(const Slot& board) {
    std::vector<Interface> interfaces;
    std::error_code error;
    for (fs::directory_iterator entry(board.folder / "net", error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path folder = entry->path();
        interfaces.push_back({NumberIn(folder / "dev_id"), NumberIn(folder / "dev_port"), folder.filename()});
    }
    std::sort(interfaces.begin(), interfaces.end());
    return interfaces;
}

constexpr const char* kChannelNames[] = {"first", "second"};

}  // namespace

std::string BoardChannel::Description() const {
    std::string text = "board " + std::to_string(board) + "'s " + kChannelNames[channel - 1] + " channel";
    return interface.empty() ? text : text + " (" + interface + ")";
}

BoardChannels FindBoardChannels(const std::string& root) {
    BoardChannels channels;
    const std::vector<Slot> boards = Boards(root);
    for (unsigned b = 0; b < boards.size() && kChannelsPerBoard * b + 1 <= kLastDevice; ++b) {
        const std::vector<Interface> interfaces = InterfacesOf(boards[b]);
        for (unsigned c = 0; c < kChannelsPerBoard; ++c) {
            channels[kChannelsPerBoard * b + c + 1] =
                BoardChannel{b + 1, c + 1, c < interfaces.size() ? interfaces[c].name : std::string()};
        }
    }
    return channels;
}

}  // namespace telmira::platform::can
