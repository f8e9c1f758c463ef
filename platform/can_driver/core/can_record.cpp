// SPDX-License-Identifier: MIT
#include "can_record.h"

#include <cstring>

namespace telmira::platform::can {
namespace {

constexpr unsigned kModeOffset = 0;
constexpr unsigned kRtrOffset = 1;
constexpr unsigned kIdOffset = 2;
constexpr unsigned kDlcOffset = 6;
constexpr unsigned kDataOffset = 7;
static_assert(kDataOffset + kMaxDataLength == kRecordSize);

constexpr uint8_t kStandardMode = 0;
constexpr uint8_t kExtendedMode = 1;
constexpr uint8_t kDataFrame = 0;
constexpr uint8_t kRemoteFrame = 1;

uint32_t ReadLittleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

void WriteLittleEndian32(uint32_t value, uint8_t* bytes) {
    for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<CanFrame> FrameFromRecord(const uint8_t* record) {
    const uint8_t mode = record[kModeOffset];
    const uint8_t rtr = record[kRtrOffset];
    CanFrame frame;
    frame.id = ReadLittleEndian32(record + kIdOffset);
    frame.dlc = record[kDlcOffset];
    if (mode > kExtendedMode || rtr > kRemoteFrame || frame.dlc > kMaxDataLength) return std::nullopt;
    frame.extended = mode == kExtendedMode;
    frame.remote = rtr == kRemoteFrame;
    if (frame.id > (frame.extended ? kMaxExtendedId : kMaxStandardId)) return std::nullopt;
    if (!frame.remote) std::memcpy(frame.data, record + kDataOffset, frame.dlc);
    return frame;
}

void RecordFromFrame(const CanFrame& frame, uint8_t* record) {
    record[kModeOffset] = frame.extended ? kExtendedMode : kStandardMode;
    record[kRtrOffset] = frame.remote ? kRemoteFrame : kDataFrame;
    WriteLittleEndian32(frame.id, record + kIdOffset);
    record[kDlcOffset] = frame.dlc;
    std::memcpy(record + kDataOffset, frame.data, kMaxDataLength);
}

}  // namespace telmira::platform::can
