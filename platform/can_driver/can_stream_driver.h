// The stand-in CAN stream driver: serves CAN1: to CAN8:, each device through
// its backend. It keeps what belongs to a device (its open handles, its
// port, its acceptance filter); each handle's requests go through CanHandle.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include "can_backend.h"
#include "device_sharing.h"
#include "telmira_platform/stream_driver.h"

namespace telmira::platform::can {

struct DeviceState {
    std::mutex mutex;  // guards the members below
    DeviceSharing sharing;
    std::shared_ptr<CanPort> port;  // set while any handle is open
    AcceptanceFilter filter;
    std::optional<timespec> lastReceived;  // of the frame read last since the open
};

class CanStreamDriver final : public StreamDriver, public std::enable_shared_from_this<CanStreamDriver> {
public:
    using Backends = std::array<std::shared_ptr<CanBackend>, kLastDevice + 1>;  // by device number

    explicit CanStreamDriver(Backends backends) : backends_(std::move(backends)) {}

    std::unique_ptr<StreamDevice> Open(const OpenRequest& request) override;

    // One control request with its 32-bit value, for an open device.
    bool Control(unsigned device, DWORD code, DWORD value);
    // A handle's close: the last one closes the device's port.
    void Release(unsigned device, const OpenMode& mode);
    uint64_t Overruns(unsigned device);
    void NoteReceived(unsigned device, const timespec& received);

    // The calls of can_devices.h: 0 or -1 after SetLastError.
    int ReceiveTime(unsigned device, timespec* time);
    int BusStatus(unsigned device, struct telmira_can_bus_status* status);
    int WaitDescriptor(unsigned device);

private:
    Backends backends_;
    std::array<DeviceState, kLastDevice + 1> devices_;
};

// The driver registered for "CAN" unless a test registers another: one
// instance for the life of the process.
std::shared_ptr<CanStreamDriver> BuiltInCanDriver();

}  // namespace telmira::platform::can
