/* SPDX-License-Identifier: MIT */
// The host layer's PCI configuration space, which serves every
// HalGetBusDataByOffset call.
//
// By default the reads come from a Linux sysfs tree: the configuration space
// of bus BB, device DD, function F is the file
// <root>/bus/pci/devices/0000:BB:DD.F/config (lowercase hex). The root is
// "/sys" unless the environment variable TELMIRA_PCI_ROOT names another; a
// bad setting is reported on standard error and every read then fails.
// A test puts a space of its own in place (pci_config_override.h).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "telmira_platform/win32.h"

namespace telmira::platform {

// Takes exactly the arguments of HalGetBusDataByOffset and gives its result:
// the number of bytes placed in `buffer`, 0 where there is no such device.
class TELMIRA_PLATFORM_API PciConfigSpace {
public:
    virtual ~PciConfigSpace();
    virtual ULONG Read(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG offset, ULONG length) = 0;
};

// Reads the configuration space of the PCI devices under a sysfs tree.
// Only PCIConfiguration reads are served; the slot word holds the device
// number in bits 0 to 4 and the function number in bits 5 to 7. A file
// shorter than asked for (sysfs gives 64 bytes to an unprivileged user)
// yields what it holds. A config that is not a regular file itself (a FIFO,
// socket, device node, folder, or any symlink, even to a regular file: sysfs
// makes none) is a slot without a device, and no read waits. The
// 0000:BB:DD.F entries may be symlinks to folders, as they are in sysfs.
class TELMIRA_PLATFORM_API SysfsPciConfigSpace : public PciConfigSpace {
public:
    explicit SysfsPciConfigSpace(std::string root);
    ~SysfsPciConfigSpace() override;
    SysfsPciConfigSpace(const SysfsPciConfigSpace&) = delete;
    SysfsPciConfigSpace& operator=(const SysfsPciConfigSpace&) = delete;
    ULONG Read(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG offset, ULONG length) override;

private:
    int DevicesFolder();

    std::string root_;
    std::atomic<int> devicesFolder_{-1};  // <root>/bus/pci/devices, once found
};

// The sysfs root the environment asks for: TELMIRA_PCI_ROOT when set, else
// "/sys". A setting that is not the absolute path of a directory holding
// bus/pci/devices gives an `error` saying why, and no root.
struct PciRootSetting {
    std::string root;
    std::string error;
};
TELMIRA_PLATFORM_API PciRootSetting PciRootFromEnvironment();

}  // namespace telmira::platform
