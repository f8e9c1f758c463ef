// SPDX-License-Identifier: MIT
// Any bytes written to a CAN device of the built-in driver, through the
// platform's device files: a refused write reaches no queue; an accepted
// record arrives once, byte-exact as the driver normalizes it, at every
// other open device whose filter takes it, and never at the sender.
//
// Input: the acceptance code and mask (little-endian, padded with zeros) of
// a filtering receiver, then the bytes to write, of any length.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "acceptance_model.h"
#include "fuzz_check.h"
#include "telmira_platform/can_driver.h"
#include "telmira_platform/win32.h"

namespace {

using telmira::fuzz::Require;
namespace can = telmira::platform::can;

constexpr size_t kRecordSize = 15;
using Record = std::array<uint8_t, kRecordSize>;

struct Ports {
    HANDLE sender;
    HANDLE hearsAll;   // the default filter
    HANDLE filtering;  // the input's filter
};

HANDLE OpenPort(const wchar_t* name) {
    const HANDLE port = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Require(port != INVALID_HANDLE_VALUE, "the virtual bus opens CAN1: to CAN3:");
    return port;
}

const Ports& OpenPorts() {
    static const Ports ports{OpenPort(L"CAN1:"), OpenPort(L"CAN2:"), OpenPort(L"CAN3:")};
    return ports;
}

uint32_t Little32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The record a receiver gets for the written bytes, or nothing when the
// driver must refuse them: Mode and RTR 0 or 1, ID within the mode's range,
// DLC up to 8; the data bytes a frame does not carry arrive as 0.
std::optional<Record> Delivered(const uint8_t* bytes, size_t size) {
    if (size != kRecordSize) return std::nullopt;
    const uint8_t mode = bytes[0], rtr = bytes[1], dlc = bytes[6];
    const uint32_t id = Little32(bytes + 2);
    if (mode > 1 || rtr > 1 || dlc > 8 || id > (mode == 1 ? 0x1FFFFFFFu : 0x7FFu)) return std::nullopt;
    Record record{};
    std::copy(bytes, bytes + 7, record.begin());
    if (rtr == 0) std::copy(bytes + 7, bytes + 7 + dlc, record.begin() + 7);
    return record;
}

can::CanFrame FrameOf(const Record& record) {
    can::CanFrame frame;
    frame.extended = record[0] == 1;
    frame.remote = record[1] == 1;
    frame.id = Little32(record.data() + 2);
    frame.dlc = record[6];
    std::copy(record.begin() + 7, record.end(), frame.data);
    return frame;
}

void SetFilter(HANDLE port, uint32_t code, uint32_t mask) {
    Require(DeviceIoControl(port, can::kSetAcceptanceCode, &code, sizeof code, nullptr, 0, nullptr, nullptr) &&
                DeviceIoControl(port, can::kSetAcceptanceMask, &mask, sizeof mask, nullptr, 0, nullptr, nullptr),
            "the filter is set");
}

// The one record waiting on the port, or nothing; either way the queue is
// empty afterwards and an empty read leaves the buffer untouched.
std::optional<Record> TakeRecord(HANDLE port) {
    std::optional<Record> taken;
    Record record;
    DWORD read = 0;
    if (ReadFile(port, record.data(), kRecordSize, &read, nullptr)) {
        Require(read == kRecordSize, "a read delivers a whole record");
        taken = record;
    }
    record.fill(0xA5);
    SetLastError(ERROR_SUCCESS);
    Require(!ReadFile(port, record.data(), kRecordSize, &read, nullptr), "one record written, at most one arrives");
    Require(GetLastError() == ERROR_NO_DATA, "an empty queue reads as ERROR_NO_DATA");
    Require(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0xA5; }),
            "an empty read leaves the buffer untouched");
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Ports& ports = OpenPorts();
    uint8_t filter[8] = {};
    const size_t filterSize = std::min(size, sizeof filter);
    std::memcpy(filter, data, filterSize);
    const uint32_t code = Little32(filter), mask = Little32(filter + 4);
    SetFilter(ports.filtering, code, mask);

    const uint8_t* written = data + filterSize;
    const size_t writtenSize = size - filterSize;
    const std::optional<Record> expected = Delivered(written, writtenSize);
    SetLastError(ERROR_SUCCESS);
    DWORD count = 0;
    const BOOL accepted = WriteFile(ports.sender, written, static_cast<DWORD>(writtenSize), &count, nullptr);

    Require(accepted == expected.has_value(), "the driver accepts exactly the valid records");
    if (accepted) {
        Require(count == kRecordSize, "an accepted write reports the whole record");
    } else {
        Require(GetLastError() == ERROR_INVALID_PARAMETER, "a refused write fails with ERROR_INVALID_PARAMETER");
    }
    Require(TakeRecord(ports.hearsAll) == expected, "the other port gets the normalized record, or nothing");
    const bool filterTakes = expected && telmira::fuzz::ModelAccepts(code, mask, FrameOf(*expected));
    Require(TakeRecord(ports.filtering) == (filterTakes ? expected : std::nullopt),
            "the filtering port gets the record exactly when its filter takes it");
    Require(!TakeRecord(ports.sender), "the sender never hears itself");
    Require(can::ReceiveOverruns(2) == 0 && can::ReceiveOverruns(3) == 0, "nothing is dropped");
    return 0;
}
