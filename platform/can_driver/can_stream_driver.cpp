#include "can_stream_driver.h"

#include <cstdlib>
#include <cstring>

#include "can_handle.h"
#include "device_backends.h"
#include "never_destroyed.h"
#include "telmira_platform/can_devices.h"

namespace telmira::platform::can {
namespace {

constexpr uint32_t kMinBitRate = 10000;
constexpr uint32_t kMaxBitRate = 1000000;

bool SetBitRate(DeviceState& device, DWORD bitsPerSecond) {
    if (bitsPerSecond < kMinBitRate || bitsPerSecond > kMaxBitRate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return device.port->SetBitRate(bitsPerSecond);
}

bool SetAcceptanceCode(DeviceState& device, DWORD code) {
    device.filter.code = code;
    device.port->SetAcceptance(device.filter);
    return true;
}

bool SetAcceptanceMask(DeviceState& device, DWORD mask) {
    device.filter.mask = mask;
    device.port->SetAcceptance(device.filter);
    return true;
}

struct ControlRequest {
    DWORD code;
    bool (*apply)(DeviceState& device, DWORD value);
};

constexpr ControlRequest kControlRequests[] = {
    {kSetBitRate, SetBitRate},
    {kSetAcceptanceCode, SetAcceptanceCode},
    {kSetAcceptanceMask, SetAcceptanceMask},
};

bool IsDevice(unsigned index) { return index >= kFirstDevice && index <= kLastDevice; }

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

const ControlRequest* FindControlRequest(DWORD code) {
    for (const ControlRequest& request : kControlRequests) {
        if (request.code == code) return &request;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<StreamDevice> CanStreamDriver::Open(const OpenRequest& request) {
    if (!IsDevice(request.index)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    const OpenMode mode{request.access, request.shareMode};
    DeviceState& device = devices_[request.index];
    std::lock_guard lock(device.mutex);
    if (!device.sharing.Admits(mode)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    if (!device.port) {
        device.port = backends_[request.index]->OpenPort(request.index);
        if (!device.port) return nullptr;
        device.filter = AcceptanceFilter{};
    }
    device.sharing.Add(mode);
    return std::make_unique<CanHandle>(shared_from_this(), request.index, mode, device.port);
}

// The code first: only a known request's value is read. That value is 32
// bits whatever length the caller gives, since the library passes length 1
// with the address of a 32-bit value.
bool CanStreamDriver::Control(unsigned index, DWORD code, const void* in, DWORD inSize) {
    const ControlRequest* request = FindControlRequest(code);
    if (request == nullptr) return Fail(ERROR_INVALID_FUNCTION);
    if (in == nullptr || inSize == 0) return Fail(ERROR_INVALID_PARAMETER);
    DWORD value;
    std::memcpy(&value, in, sizeof value);
    DeviceState& device = devices_[index];
    std::lock_guard lock(device.mutex);
    return request->apply(device, value);
}

void CanStreamDriver::Release(unsigned index, const OpenMode& mode) {
    DeviceState& device = devices_[index];
    std::lock_guard lock(device.mutex);
    device.sharing.Remove(mode);
    if (!device.sharing.Unused()) return;
    device.port->Close();
    device.port.reset();
}

uint64_t CanStreamDriver::Overruns(unsigned index) {
    if (!IsDevice(index)) return 0;
    DeviceState& device = devices_[index];
    std::lock_guard lock(device.mutex);
    return device.port ? device.port->Overruns() : 0;
}

std::shared_ptr<CanStreamDriver> BuiltInCanDriver() {
    static NeverDestroyed<std::shared_ptr<CanStreamDriver>> driver(
        std::make_shared<CanStreamDriver>(BackendsForSetting(std::getenv(kDeviceMappingVariable))));
    return driver.Get();
}

uint64_t ReceiveOverruns(unsigned device) { return BuiltInCanDriver()->Overruns(device); }

}  // namespace telmira::platform::can

extern "C" uint64_t telmira_can_receive_overruns(unsigned device) {
    return telmira::platform::can::ReceiveOverruns(device);
}
