// SPDX-License-Identifier: MIT
#include "pci_tree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace telmira::test {

// Builds a temporary folder laid out like the PCI part of Linux sysfs, with one folder per device
// address and a config file of made-up bytes. The folder lives as long as its PciTree, so paths
// taken from it must not be used afterwards.
std::vector<uint8_t> ConfigSpace(uint16_t vendor, uint16_t device) {
    std::vector<uint8_t> config(256);
    // Gives each offset a different byte, so a read from the wrong place shows. The IDs then
    // overwrite the first four, low byte first: vendor 0x1234 becomes 34 12.
    for (size_t i = 0; i < config.size(); ++i) config[i] = static_cast<uint8_t>(i ^ 0xA5);
    config[0] = static_cast<uint8_t>(vendor);
    config[1] = static_cast<uint8_t>(vendor >> 8);
    config[2] = static_cast<uint8_t>(device);
    config[3] = static_cast<uint8_t>(device >> 8);
    return config;
}

PciTree::PciTree() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "pci-tree-XXXXXX").string();
    // Replaces the X's in place and returns a pointer into pattern, hence the writable string.
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("cannot make a fixture folder");
    root_ = made;
}

PciTree::~PciTree() {
    // With an error code the removal reports failure instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path PciTree::AddDeviceFolder(PciAddress address) {
    char name[32];
    // Bus 3, device 31, function 2 becomes 0000:03:1f.2.
    std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", address.bus, address.device, address.function);
    const std::filesystem::path folder = root_ / "bus" / "pci" / "devices" / name;
    std::filesystem::create_directories(folder);
    return folder;
}

void PciTree::AddDevice(PciAddress address, const std::vector<uint8_t>& config) {
    const std::filesystem::path folder = AddDeviceFolder(address);
    std::ofstream file(folder / "config", std::ios::binary);
    file.write(reinterpret_cast<const char*>(config.data()), static_cast<std::streamsize>(config.size()));
    if (!file) throw std::runtime_error("cannot write " + (folder / "config").string());
}

}  // namespace telmira::test
