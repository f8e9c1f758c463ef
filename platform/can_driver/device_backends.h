/* SPDX-License-Identifier: MIT */
// Which backend serves each device: the virtual bus, unless the setting or a
// program (telmira_can_map_device) maps the device to a Linux CAN interface
// or a shared bus, or the device is a port of a board found on the PCI bus
// (board_channels.h), which its channel's interface then serves.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/can_backend.h"
#include "core/setting_report.h"

namespace telmira::platform::can {

class VirtualBus;

// Each call is for one device and is made with that device's lock held, so
// that a device's entries need no lock of their own.
class DeviceBackendTable {
public:
    // From the setting's text; null means not set. A setting that does not
    // parse is reported here, once, and leaves every device unable to open
    // until a program maps it.
    // Boards are looked for under TELMIRA_PCI_ROOT, as the board count does.
    explicit DeviceBackendTable(const char* setting);

    CanBackend& Backend(unsigned device) const { return *backends_[device]; }

    // The device's target: an interface name, "@name", or "" for the virtual
    // bus; false while it cannot open: ERROR_BAD_DEVICE under a refused
    // setting, ERROR_DEV_NOT_EXIST for a board's channel without an
    // interface.
    bool Target(unsigned device, std::string& target) const;
    MappingOriginKind Origin(unsigned device) const { return origins_[device]; }

    // Serves the device from `target` (as Target writes it) from its next
    // open on; false (ERROR_INVALID_PARAMETER) for a target the setting
    // would refuse.
    bool Map(unsigned device, std::string_view target);

    // From the driver's fork handler in the child, for the backends shared
    // by all devices.
    void DropForkedCopies();

private:
    void Serve(unsigned device, std::string_view target, MappingOriginKind origin);
    void ServeBoardChannel(unsigned device, const struct BoardChannel& channel);

    std::shared_ptr<VirtualBus> virtualBus_;
    DeviceBackends backends_;
    std::array<std::optional<std::string>, kLastDevice + 1> targets_;  // empty while refused
    std::array<DWORD, kLastDevice + 1> refusals_{};                    // the error while refused
    std::array<MappingOriginKind, kLastDevice + 1> origins_{};
};

}  // namespace telmira::platform::can
