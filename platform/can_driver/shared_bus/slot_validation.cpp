// SPDX-License-Identifier: MIT
#include "slot_validation.h"

#include <cstring>
#include <limits>

namespace telmira::platform::can {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// Receive times are kept as nanoseconds in 64 bits.
constexpr int64_t kLatestSecond = std::numeric_limits<int64_t>::max() / kNanosecondsPerSecond - 1;

bool HasKnownFlags(const SharedFrame& shared) { return (shared.flags & ~(kSharedExtended | kSharedRemote)) == 0; }

bool HasIdentifierOfItsKind(const SharedFrame& shared) {
    return shared.id <= ((shared.flags & kSharedExtended) != 0 ? kMaxExtendedId : kMaxStandardId);
}

bool HasFrameLength(const SharedFrame& shared) { return shared.dlc <= kMaxDataLength; }

bool HasClockTime(const SharedFrame& shared) {
    return shared.sentSeconds >= 0 && shared.sentSeconds <= kLatestSecond && shared.sentNanoseconds >= 0 &&
           shared.sentNanoseconds < kNanosecondsPerSecond;
}

constexpr bool (*kFieldChecks[])(const SharedFrame&) = {HasKnownFlags, HasIdentifierOfItsKind, HasFrameLength,
                                                        HasClockTime};

}  // namespace

std::optional<uint64_t> QueuedFrames(uint64_t read, uint64_t written) {
    // Unsigned: a read count past the write count is a backlog beyond any queue.
    const uint64_t queued = written - read;
    if (queued > kReceiveQueueFrames) return std::nullopt;
    return queued;
}

std::optional<ReceivedFrame> ValidFrame(const SharedFrame& shared) {
    for (const auto check : kFieldChecks) {
        if (!check(shared)) return std::nullopt;
    }
    ReceivedFrame out;
    out.frame.id = shared.id;
    out.frame.extended = (shared.flags & kSharedExtended) != 0;
    out.frame.remote = (shared.flags & kSharedRemote) != 0;
    out.frame.dlc = shared.dlc;
    // Only the bytes the frame carries: what lies beyond is the file's, not the sender's.
    std::memcpy(out.frame.data, shared.data, out.frame.remote ? 0 : out.frame.dlc);
    out.received = {static_cast<time_t>(shared.sentSeconds), static_cast<long>(shared.sentNanoseconds)};
    return out;
}

}  // namespace telmira::platform::can
