// SPDX-License-Identifier: MIT
// A node's queue is written by other processes, and the file by anything
// of the user that can write it: its owner checks every value it reads
// there before using it, so that a damaged slot never reaches a program as
// a frame nor keeps a reader busy with frames that were never sent.
#pragma once

#include <cstdint>
#include <optional>

#include "core/can_backend.h"
#include "shared_bus_layout.h"

namespace telmira::platform::can {

// Frames waiting between the counts; none when they are out of range: more
// than a queue holds, or the read count past the write count.
std::optional<uint64_t> QueuedFrames(uint64_t read, uint64_t written);

// The frame in a slot; none when a field is out of range: unknown flags,
// an identifier beyond its kind's, a length above 8, or a send time that
// is no time of the clock (before 1970, or too late to count in
// nanoseconds).
std::optional<ReceivedFrame> ValidFrame(const SharedFrame& shared);

}  // namespace telmira::platform::can
