// SPDX-License-Identifier: MIT
// The acceptance filter as the kernel can apply it on a raw CAN socket, so
// that refused traffic never takes room in the socket's buffer or the
// node's queue.
#pragma once

#include <linux/can.h>

#include <array>

#include "core/can_backend.h"

namespace telmira::platform::can {

// CAN_RAW_FILTER entries, one for standard and one for extended frames, that
// pass every frame the filter accepts. They compare the identifier and RTR
// bits exactly; the data-byte bits of a standard frame cannot be expressed,
// so the filter itself still decides on what they pass.
std::array<can_filter, 2> KernelFilters(const AcceptanceFilter& filter);

// One entry that passes every frame. The kernel keeps a single entry in the
// socket itself, with no allocation, so installing it does not fail for
// want of memory as a longer list can.
constexpr can_filter kKernelPassesAll{0, 0};

}  // namespace telmira::platform::can
