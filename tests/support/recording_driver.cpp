// SPDX-License-Identifier: MIT
#include "recording_driver.h"

#include <cstring>

#include "can_api.h"
#include "telmira_platform/stream_driver_override.h"

namespace telmira::test {
namespace {

// Stands in for the real CAN devices by logging calls instead of reaching hardware. Opening the
// driver yields a device that shares the driver's mutex-guarded state: one call log, one list of
// planned failures and one queue of records to read. Each device operation builds a call entry
// carrying the port index, then passes it through the same recording step, which logs it and
// decides whether it fails. The fixture registers the driver under "CAN" before a test and puts
// the previous one back afterwards.
class RecordingDevice : public platform::OpenDevice {
public:
    RecordingDevice(std::shared_ptr<RecordingDriver::State> state, unsigned index)
        : state_(std::move(state)), index_(index) {}

    bool Close() override { return state_->Record(Call(Op::Close)); }

    bool SetTimeouts(const COMMTIMEOUTS& timeouts) override {
        DriverCall call = Call(Op::SetTimeouts);
        call.timeouts = timeouts;
        return state_->Record(call);
    }

    // Neither the output buffer nor the returned count is written, even on success; the log keeps
    // only whether the caller supplied them.
    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) override {
        DriverCall call = Call(Op::IoControl);
        call.code = code;
        call.hasInput = in != nullptr;
        if (in != nullptr) std::memcpy(&call.value, in, sizeof call.value);
        call.inSize = inSize;
        call.hasOutput = out != nullptr;
        call.outSize = outSize;
        call.hasCount = bytesReturned != nullptr;
        return state_->Record(call);
    }

    bool Read(void* buffer, DWORD size, DWORD* bytesRead) override {
        DriverCall call = Call(Op::Read);
        call.size = size;
        call.hasCount = bytesRead != nullptr;
        // One lock spans logging, taking the record and filling in its bytes, so calls.back()
        // below is still this read's entry. A planned failure returns before the queue is touched,
        // leaving the record for the next read.
        std::lock_guard lock(state_->mutex);
        if (!state_->RecordLocked(call)) return false;
        if (state_->reads.empty()) {
            SetLastError(ERROR_NO_DATA);
            return false;
        }
        const Bytes record = std::move(state_->reads.front());
        state_->reads.pop_front();
        // A short buffer truncates: a 15-byte record read with size 4 delivers and logs 4 bytes,
        // and the other 11 are gone with the popped record.
        const size_t delivered = std::min<size_t>(record.size(), size);
        std::memcpy(buffer, record.data(), delivered);
        if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(delivered);
        state_->calls.back().bytes.assign(record.begin(), record.begin() + static_cast<ptrdiff_t>(delivered));
        return true;
    }

    bool Write(const void* buffer, DWORD size, DWORD* bytesWritten) override {
        DriverCall call = Call(Op::Write);
        call.size = size;
        call.hasCount = bytesWritten != nullptr;
        // Copied before the outcome is known, so a refused write also shows its bytes in the log.
        call.bytes = BytesOf(buffer, size);
        if (!state_->Record(call)) return false;
        if (bytesWritten != nullptr) *bytesWritten = size;
        return true;
    }

private:
    DriverCall Call(Op op) const {
        DriverCall call;
        call.op = op;
        call.device = index_;
        return call;
    }

    std::shared_ptr<RecordingDriver::State> state_;
    unsigned index_;
};

}  // namespace

bool RecordingDriver::State::Record(DriverCall call) {
    std::lock_guard lock(mutex);
    return RecordLocked(call);
}

// The caller must hold the mutex. The call is logged before failures are consulted, so refused
// calls count too. The first matching entry with uses left decides: with times 2 for Op::Write,
// two writes fail and the third succeeds. Spent entries stay listed but are skipped.
bool RecordingDriver::State::RecordLocked(const DriverCall& call) {
    calls.push_back(call);
    for (Failure& failure : failures) {
        if (failure.op != call.op || failure.remaining == 0) continue;
        if (failure.code != kAnyCode && failure.code != call.code) continue;
        if (failure.remaining != kAlways) --failure.remaining;
        SetLastError(failure.error);
        return false;
    }
    return true;
}

void RecordingDriver::Fail(Op op, DWORD error, unsigned times, DWORD code) {
    std::lock_guard lock(state_->mutex);
    state_->failures.push_back({op, code, times, error});
}

void RecordingDriver::ClearFailures() {
    std::lock_guard lock(state_->mutex);
    state_->failures.clear();
}

void RecordingDriver::QueueRead(Bytes record) {
    std::lock_guard lock(state_->mutex);
    state_->reads.push_back(std::move(record));
}

std::vector<DriverCall> RecordingDriver::Calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<DriverCall> RecordingDriver::CallsOf(Op op) const {
    std::vector<DriverCall> selected;
    // Calls() returns a copy made under the lock, so the filtering runs without holding it.
    for (const DriverCall& call : Calls()) {
        if (call.op == op) selected.push_back(call);
    }
    return selected;
}

void RecordingDriver::ClearCalls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

std::unique_ptr<platform::OpenDevice> RecordingDriver::Open(const platform::OpenRequest& request) {
    DriverCall call;
    call.op = Op::Open;
    call.device = request.index;
    call.open = request;
    if (!state_->Record(call)) return nullptr;
    return std::make_unique<RecordingDevice>(state_, request.index);
}

void RecordingDriverTest::SetUp() { previous_ = platform::RegisterStreamDriver("CAN", driver_); }

void RecordingDriverTest::TearDown() {
    // Failures go first, since a planned Op::Close failure could otherwise refuse the closes made
    // by the resets below. The ports are reset while this driver is still registered.
    driver_->ClearFailures();
    for (uint8_t port = 1; port <= 8; ++port) ASSERT_EQ(CAN_Reset(0, port), CAN_OK);
    platform::RegisterStreamDriver("CAN", previous_);
}

Bytes BytesOf(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return Bytes(bytes, bytes + size);
}

}  // namespace telmira::test
