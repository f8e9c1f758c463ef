// Device files: CreateFileW opens a stream device through the driver of its
// prefix and hands out an opaque handle; the other calls find the device by
// that handle and pass the request on.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "device_manager.h"
#include "device_name.h"

namespace telmira::platform {
namespace {

class HandleTable {
public:
    HANDLE Insert(std::shared_ptr<StreamDevice> device) {
        std::unique_lock lock(mutex_);
        const std::uintptr_t value = next_;
        next_ += kStep;
        devices_.emplace(value, std::move(device));
        return reinterpret_cast<HANDLE>(value);
    }

    std::shared_ptr<StreamDevice> Find(HANDLE handle) {
        std::shared_lock lock(mutex_);
        auto found = devices_.find(reinterpret_cast<std::uintptr_t>(handle));
        return found == devices_.end() ? nullptr : found->second;
    }

    // Erases only if the entry still holds `device`, so that two racing
    // closes of one handle cannot both succeed.
    bool Erase(HANDLE handle, const std::shared_ptr<StreamDevice>& device) {
        std::unique_lock lock(mutex_);
        auto found = devices_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == devices_.end() || found->second != device) return false;
        devices_.erase(found);
        return true;
    }

private:
    // Handle values are never reused, so a stale handle cannot reach a device
    // opened later; they are never 0 nor INVALID_HANDLE_VALUE.
    static constexpr std::uintptr_t kStep = 4;
    std::shared_mutex mutex_;
    std::uintptr_t next_ = 0x100;
    std::unordered_map<std::uintptr_t, std::shared_ptr<StreamDevice>> devices_;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

std::shared_ptr<StreamDevice> DeviceOrError(HANDLE handle) {
    std::shared_ptr<StreamDevice> device = Handles().Find(handle);
    if (!device) SetLastError(ERROR_INVALID_HANDLE);
    return device;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace
}  // namespace telmira::platform

using namespace telmira::platform;

extern "C" HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                              DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    std::optional<DeviceName> name = ParseDeviceName(lpFileName);
    if (!name) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<StreamDriver> driver = DriverForPrefix(name->prefix);
    if (!driver) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const OpenRequest request{name->index, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes};
    std::unique_ptr<StreamDevice> device = driver->Open(request);
    if (!device) return INVALID_HANDLE_VALUE;
    return Handles().Insert(std::move(device));
}

extern "C" BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    std::shared_ptr<StreamDevice> device = DeviceOrError(hFile);
    if (!device) return FALSE;
    if (lpCommTimeouts == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return device->SetTimeouts(*lpCommTimeouts);
}

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped) {
    std::shared_ptr<StreamDevice> device = DeviceOrError(hDevice);
    if (!device) return FALSE;
    if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    return device->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                             lpBytesReturned);
}

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                         LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    std::shared_ptr<StreamDevice> device = DeviceOrError(hFile);
    if (!device) return FALSE;
    if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    if (lpBuffer == nullptr && nNumberOfBytesToRead != 0) return Fail(ERROR_INVALID_PARAMETER);
    return device->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    std::shared_ptr<StreamDevice> device = DeviceOrError(hFile);
    if (!device) return FALSE;
    if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) return Fail(ERROR_INVALID_PARAMETER);
    return device->Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten);
}

extern "C" BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<StreamDevice> device = DeviceOrError(hObject);
    if (!device) return FALSE;
    if (!device->Close()) return FALSE;
    if (!Handles().Erase(hObject, device)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}
