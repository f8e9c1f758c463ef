// SPDX-License-Identifier: MIT
// Device files: CreateFileW opens a stream device through the driver of its
// prefix and hands out an opaque handle; the other calls find the device by
// that handle and pass the request on.
#include <pthread.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "device_name.h"
#include "driver_registry.h"
#include "never_destroyed.h"
#include "writer_first_lock.h"

namespace telmira::platform {
namespace {

// Open devices by handle. A handle names a slot and the slot's generation,
// so a stale handle never reaches a device opened later in the same slot.
// Requests run under the shared lock and close under the exclusive one: a
// device is never destroyed while a request on it is running. A waiting
// open or close goes ahead of requests that come after it, so pollers
// cannot starve it; requests therefore never call back into the table.
class HandleTable {
public:
    HANDLE Insert(std::unique_ptr<OpenDevice> device) {
        std::unique_lock lock(mutex_);
        if (free_.empty()) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return INVALID_HANDLE_VALUE;
        }
        const uint32_t index = free_.back();
        free_.pop_back();
        Slot& slot = slots_[index];
        slot.device = std::move(device);
        return Encode(index, slot.generation);
    }

    // Runs request(device) for a valid handle; else fails with ERROR_INVALID_HANDLE.
    template <typename Request>
    bool With(HANDLE handle, Request&& request) {
        std::shared_lock lock(mutex_);
        OpenDevice* device = Find(handle);
        if (device == nullptr) return Fail(ERROR_INVALID_HANDLE);
        return request(*device);
    }

    bool Close(HANDLE handle) {
        std::unique_lock lock(mutex_);
        OpenDevice* device = Find(handle);
        if (device == nullptr) return Fail(ERROR_INVALID_HANDLE);
        if (!device->Close()) return false;
        const uint32_t index = IndexOf(handle);
        slots_[index].device.reset();
        ++slots_[index].generation;
        free_.push_back(index);
        return true;
    }

    HandleTable() {
        free_.reserve(kSlots);
        for (uint32_t index = kSlots; index > 0; --index) free_.push_back(index - 1);
    }

    // Held exclusively across a fork, so that no request of a thread the
    // child does not have holds it in the child.
    void LockForFork() { mutex_.lock(); }
    void UnlockInParent() { mutex_.unlock(); }
    void FreeInChild() { mutex_.FreeInForkedChild(); }

private:
    // Handle value: generation above bit 12, slot in bits 2 to 11; never 0
    // (generations start at 1) and never INVALID_HANDLE_VALUE (bits 0, 1 clear).
    static constexpr uint32_t kSlots = 1024;
    static constexpr unsigned kIndexShift = 2;
    static constexpr unsigned kGenerationShift = 12;

    struct Slot {
        uintptr_t generation = 1;
        std::unique_ptr<OpenDevice> device;
    };

    static HANDLE Encode(uint32_t index, uintptr_t generation) {
        return reinterpret_cast<HANDLE>(generation << kGenerationShift | uintptr_t{index} << kIndexShift);
    }
    static uint32_t IndexOf(HANDLE handle) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) >> kIndexShift) & (kSlots - 1);
    }

    // With the lock held.
    OpenDevice* Find(HANDLE handle) const {
        const Slot& slot = slots_[IndexOf(handle)];
        if (slot.device == nullptr || Encode(IndexOf(handle), slot.generation) != handle) return nullptr;
        return slot.device.get();
    }

    WriterFirstLock mutex_;
    std::array<Slot, kSlots> slots_;
    std::vector<uint32_t> free_;
};

HandleTable& Handles() {
    static NeverDestroyed<HandleTable> table;
    return table.Get();
}

// At load, before any device can be opened.
[[maybe_unused]] const bool kForkHandled =
    pthread_atfork([] { Handles().LockForFork(); }, [] { Handles().UnlockInParent(); },
                   [] { Handles().FreeInChild(); }) == 0;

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
    std::shared_ptr<StreamDriver> driver = RegisteredDriver(name->prefix);
    if (!driver) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const OpenRequest request{name->index, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes};
    std::unique_ptr<OpenDevice> device = driver->Open(request);
    if (!device) return INVALID_HANDLE_VALUE;
    return Handles().Insert(std::move(device));
}

extern "C" BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    return Handles().With(hFile, [&](OpenDevice& device) {
        if (lpCommTimeouts == nullptr) return Fail(ERROR_INVALID_PARAMETER);
        return device.SetTimeouts(*lpCommTimeouts);
    });
}

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped) {
    return Handles().With(hDevice, [&](OpenDevice& device) {
        if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
        return device.IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                lpBytesReturned);
    });
}

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                         LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    return Handles().With(hFile, [&](OpenDevice& device) {
        if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
        if (lpBuffer == nullptr && nNumberOfBytesToRead != 0) return Fail(ERROR_INVALID_PARAMETER);
        return device.Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
    });
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                          LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    return Handles().With(hFile, [&](OpenDevice& device) {
        if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
        if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) return Fail(ERROR_INVALID_PARAMETER);
        return device.Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten);
    });
}

extern "C" BOOL CloseHandle(HANDLE hObject) { return Handles().Close(hObject); }
