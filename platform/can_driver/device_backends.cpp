// SPDX-License-Identifier: MIT
#include "device_backends.h"

#include "setting_report.h"
#include "shared_bus/shared_bus.h"
#include "socketcan/socketcan_backend.h"
#include "virtual_bus/virtual_bus.h"

namespace telmira::platform::can {
namespace {

// Stands for every device while the setting is unusable: never a silent
// fallback to the virtual bus.
class RefusingBackend final : public CanBackend {
public:
    std::shared_ptr<CanNode> OpenNode() override {
        SetLastError(ERROR_BAD_DEVICE);
        return nullptr;
    }
};

}  // namespace

DeviceBackends BackendsForSetting(const char* setting) {
    DeviceBackends backends;
    const auto bus = std::make_shared<VirtualBus>();
    for (unsigned device = kFirstDevice; device <= kLastDevice; ++device) {
        backends[device] = std::make_shared<VirtualBusBackend>(bus, device);
    }
    if (setting == nullptr) return backends;
    const DeviceMapping mapping = ParseDeviceMapping(setting);
    if (!mapping.error.empty()) {
        ReportSettingProblem(mapping.error + "; no CAN device can be opened");
        backends.fill(std::make_shared<RefusingBackend>());
        return backends;
    }
    for (unsigned device = kFirstDevice; device <= kLastDevice; ++device) {
        if (!mapping.interfaces[device].empty()) {
            backends[device] = std::make_shared<SocketCanBackend>(device, mapping.interfaces[device]);
        }
        if (!mapping.buses[device].empty()) {
            backends[device] = std::make_shared<SharedBusBackend>(device, mapping.buses[device]);
        }
    }
    return backends;
}

}  // namespace telmira::platform::can
