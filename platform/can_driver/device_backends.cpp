// SPDX-License-Identifier: MIT
#include "device_backends.h"

#include "core/board_channels.h"
#include "core/setting_report.h"
#include "device_mapping.h"
#include "shared_bus/shared_bus.h"
#include "socketcan/socketcan_backend.h"
#include "telmira_platform/pci_config.h"
#include "virtual_bus/virtual_bus.h"

namespace telmira::platform::can {
namespace {

// Chooses the backend that each device's opens go through. The constructor parses the setting and
// fills the table, and Map later replaces one device's entry. Serve and ServeBoardChannel write a
// device's target or refusal, its origin and its backend together, so that Target and Origin keep
// describing the backend that is stored.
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

// A port of a board that is there but whose channel has no interface (its
// kernel driver not bound): refused, and said once, rather than served by
// the virtual bus as if the board were absent.
class MissingChannelBackend final : public CanBackend {
public:
    MissingChannelBackend(unsigned device, const BoardChannel& channel)
        : failures_("CAN" + std::to_string(device) + ": (" + channel.Description() + ")", OpenReports::kOnce) {}
    std::shared_ptr<CanNode> OpenNode() override {
        return failures_.Fail(ERROR_DEV_NOT_EXIST,
                              "the channel has no network interface (is the board's kernel driver loaded?); "
                              "map the device in TELMIRA_CAN_DEVICES to use it otherwise");
    }

private:
    OpenFailures failures_;
};

// The boards' channels under the PCI root the environment names; none
// where it names a bad one (the board count reports that).
BoardChannels ChannelsOfTheBoards() {
    const PciRootSetting root = PciRootFromEnvironment();
    return root.error.empty() ? FindBoardChannels(root.root) : BoardChannels{};
}

// A bus name wins over an interface name: a bus "lab" gives "@lab". With neither, the result is
// empty and the device counts as unmapped.
std::string MappedTarget(const DeviceMapping& mapping, unsigned device) {
    if (!mapping.buses[device].empty()) return kSharedBusMark + mapping.buses[device];
    return mapping.interfaces[device];
}

std::shared_ptr<CanBackend> Build(const std::shared_ptr<VirtualBus>& virtualBus, unsigned device,
                                  std::string_view target, OpenReports reports) {
    // Tested first because front() on an empty view is undefined. After it the first character
    // decides: "@lab" becomes a shared bus named "lab", "can0" a SocketCAN interface.
    if (target.empty()) return std::make_shared<VirtualBusBackend>(virtualBus, device);
    if (target.front() == kSharedBusMark) {
        return std::make_shared<SharedBusBackend>(device, std::string(target.substr(1)), reports);
    }
    return std::make_shared<SocketCanBackend>(device, std::string(target), reports);
}

}  // namespace

void DeviceBackendTable::DropForkedCopies() { virtualBus_->FreeLockInForkedChild(); }

// The virtual bus is made even when the setting is refused, since Map can still put a device on it
// and DropForkedCopies uses it unconditionally.
DeviceBackendTable::DeviceBackendTable(const char* setting) : virtualBus_(std::make_shared<VirtualBus>()) {
    const DeviceMapping mapping = ParseDeviceMapping(setting == nullptr ? "" : setting);
    if (!mapping.error.empty()) {
        ReportSettingProblem(mapping.error + "; no CAN device can be opened");
        // All devices share one refusing backend, which has no state. Their targets_ stay empty,
        // so Target fails with the code from refusals_.
        backends_.fill(std::make_shared<RefusingBackend>());
        refusals_.fill(ERROR_BAD_DEVICE);
        origins_.fill(TELMIRA_CAN_BY_SETTING);
        return;
    }
    const BoardChannels boards = ChannelsOfTheBoards();
    for (unsigned device = kFirstDevice; device <= kLastDevice; ++device) {
        const std::string target = MappedTarget(mapping, device);
        // The setting comes before the board, so a port whose channel has no interface can still
        // be mapped elsewhere.
        if (!target.empty()) {
            Serve(device, target, TELMIRA_CAN_BY_SETTING);
        } else if (boards[device]) {
            ServeBoardChannel(device, *boards[device]);
        } else {
            Serve(device, "", TELMIRA_CAN_VIRTUAL_BUS);
        }
    }
}

void DeviceBackendTable::ServeBoardChannel(unsigned device, const BoardChannel& channel) {
    if (!channel.interface.empty()) return Serve(device, channel.interface, TELMIRA_CAN_BY_BOARD);
    // An empty optional marks the device as refused, unlike an empty string, which means the
    // virtual bus.
    targets_[device].reset();
    refusals_[device] = ERROR_DEV_NOT_EXIST;
    origins_[device] = TELMIRA_CAN_BY_BOARD;
    backends_[device] = std::make_shared<MissingChannelBackend>(device, channel);
}

bool DeviceBackendTable::Target(unsigned device, std::string& target) const {
    if (!targets_[device]) {
        SetLastError(refusals_[device]);
        return false;
    }
    target = *targets_[device];
    return true;
}

bool DeviceBackendTable::Map(unsigned device, std::string_view target) {
    // An empty target skips the check because here it selects the virtual bus. A refused target
    // returns before Serve, so the device keeps its earlier mapping.
    if (!target.empty() && !DeviceTargetProblem(target).empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Serve(device, target, TELMIRA_CAN_BY_PROGRAM);
    return true;
}

void DeviceBackendTable::Serve(unsigned device, std::string_view target, MappingOriginKind origin) {
    // Storing a target also lifts an earlier refusal: Target reads refusals_ only while this is
    // empty, so the old code can stay there.
    targets_[device] = std::string(target);
    origins_[device] = origin;
    const OpenReports reports = origin == TELMIRA_CAN_BY_PROGRAM ? OpenReports::kNone : OpenReports::kOnce;
    backends_[device] = Build(virtualBus_, device, target, reports);
}

}  // namespace telmira::platform::can
