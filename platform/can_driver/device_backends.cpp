// SPDX-License-Identifier: MIT
#include "device_backends.h"

#include "device_mapping.h"
#include "setting_report.h"
#include "shared_bus/shared_bus.h"
#include "socketcan/socketcan_backend.h"
#include "virtual_bus/virtual_bus.h"

namespace telmira::platform::can {
namespace {

constexpr char kSharedBusMark = '@';

// Stands for every device while the setting is unusable: never a silent
// fallback to the virtual bus.
class RefusingBackend final : public CanBackend {
public:
    std::shared_ptr<CanNode> OpenNode() override {
        SetLastError(ERROR_BAD_DEVICE);
        return nullptr;
    }
};

std::string MappedTarget(const DeviceMapping& mapping, unsigned device) {
    if (!mapping.buses[device].empty()) return kSharedBusMark + mapping.buses[device];
    return mapping.interfaces[device];
}

std::shared_ptr<CanBackend> Build(const std::shared_ptr<VirtualBus>& virtualBus, unsigned device,
                                  std::string_view target) {
    if (target.empty()) return std::make_shared<VirtualBusBackend>(virtualBus, device);
    if (target.front() == kSharedBusMark) {
        return std::make_shared<SharedBusBackend>(device, std::string(target.substr(1)));
    }
    return std::make_shared<SocketCanBackend>(device, std::string(target));
}

}  // namespace

DeviceBackendTable::DeviceBackendTable(const char* setting) : virtualBus_(std::make_shared<VirtualBus>()) {
    const DeviceMapping mapping = ParseDeviceMapping(setting == nullptr ? "" : setting);
    if (!mapping.error.empty()) {
        ReportSettingProblem(mapping.error + "; no CAN device can be opened");
        backends_.fill(std::make_shared<RefusingBackend>());
        return;
    }
    for (unsigned device = kFirstDevice; device <= kLastDevice; ++device) Serve(device, MappedTarget(mapping, device));
}

bool DeviceBackendTable::Target(unsigned device, std::string& target) const {
    if (!targets_[device]) {
        SetLastError(ERROR_BAD_DEVICE);
        return false;
    }
    target = *targets_[device];
    return true;
}

bool DeviceBackendTable::Map(unsigned device, std::string_view target) {
    if (!target.empty() && !DeviceTargetProblem(target).empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Serve(device, target);
    return true;
}

void DeviceBackendTable::Serve(unsigned device, std::string_view target) {
    targets_[device] = std::string(target);
    std::shared_ptr<CanBackend>& backend = built_[device][std::string(target)];
    if (!backend) backend = Build(virtualBus_, device, target);
    backends_[device] = backend;
}

}  // namespace telmira::platform::can
