/* SPDX-License-Identifier: MIT */
// A sysfs fixture tree for PCI configuration reads, removed with the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace telmira::test {

struct PciAddress {
    unsigned bus;
    unsigned device;
    unsigned function;
};

// 256 bytes of configuration space with the given identifiers at offsets 0
// and 2; every other byte holds a pattern of its offset.
std::vector<uint8_t> ConfigSpace(uint16_t vendor, uint16_t device);

class PciTree {
public:
    PciTree();
    ~PciTree();
    PciTree(const PciTree&) = delete;
    PciTree& operator=(const PciTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    // Writes <root>/bus/pci/devices/0000:BB:DD.F/config.
    void AddDevice(PciAddress address, const std::vector<uint8_t>& config);
    // Makes <root>/bus/pci/devices/0000:BB:DD.F and gives its path.
    std::filesystem::path AddDeviceFolder(PciAddress address);

private:
    std::filesystem::path root_;
};

}  // namespace telmira::test
