// SPDX-License-Identifier: MIT
#include "can_handle.h"

#include "can_record.h"

namespace telmira::platform::can {

// A handle inherited from a parent process fails as a closed one does.
bool CanHandle::Usable() const {
    if (closed_.load(std::memory_order_relaxed) || Inherited()) return Fail(ERROR_INVALID_HANDLE);
    return true;
}

bool CanHandle::Inherited() const { return generation_ != ProcessGeneration(); }

bool CanHandle::Allows(DWORD access) const {
    if ((mode_.access & access) == 0) return Fail(ERROR_ACCESS_DENIED);
    return true;
}

CanHandle::~CanHandle() {
    if (!closed_.load() && !Inherited()) driver_->Release(device_, mode_);
}

// An inherited handle's close frees only the child's handle: the device
// stays the parent's.
bool CanHandle::Close() {
    if (closed_.exchange(true)) return Fail(ERROR_INVALID_HANDLE);
    if (!Inherited()) driver_->Release(device_, mode_);
    return true;
}

bool CanHandle::SetTimeouts(const COMMTIMEOUTS&) { return Usable(); }

bool CanHandle::IoControl(DWORD code, const void* in, DWORD inSize, void*, DWORD, DWORD* bytesReturned) {
    if (!Usable()) return false;
    if (!driver_->Control(device_, code, in, inSize)) return false;
    if (bytesReturned != nullptr) *bytesReturned = 0;
    return true;
}

// One whole record or nothing: a frame stays queued when the buffer cannot
// hold it.
bool CanHandle::Read(void* buffer, DWORD size, DWORD* bytesRead) {
    if (!Usable() || !Allows(GENERIC_READ)) return false;
    if (size < kRecordSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    ReceivedFrame received;
    if (!node_->Receive(received)) return false;
    driver_->NoteRead(device_, received.received);
    RecordFromFrame(received.frame, static_cast<uint8_t*>(buffer));
    if (bytesRead != nullptr) *bytesRead = kRecordSize;
    return true;
}

bool CanHandle::Write(const void* buffer, DWORD size, DWORD* bytesWritten) {
    if (!Usable() || !Allows(GENERIC_WRITE)) return false;
    if (size != kRecordSize) return Fail(ERROR_INVALID_PARAMETER);
    const std::optional<CanFrame> frame = FrameFromRecord(static_cast<const uint8_t*>(buffer));
    if (!frame) return Fail(ERROR_INVALID_PARAMETER);
    if (!node_->Send(*frame)) return false;
    if (bytesWritten != nullptr) *bytesWritten = kRecordSize;
    return true;
}

}  // namespace telmira::platform::can
