// SPDX-License-Identifier: MIT
// Any code, mask and frame: the driver's acceptance filter decides as the
// bit-by-bit model of the rule does, and the kernel filter derived from the
// code and mask passes every frame the rule accepts.
//
// Input (padded with zeros): code, mask and ID as little-endian 32-bit
// numbers, a flags byte (bit 0 extended, bit 1 remote), DLC, eight data
// bytes. The frame is taken as given, out-of-range fields included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "acceptance_model.h"
#include "fuzz_check.h"
#include "socketcan/kernel_filter.h"

namespace {

constexpr size_t kInputSize = 4 + 4 + 4 + 1 + 1 + 8;

bool KernelPasses(uint32_t code, uint32_t mask, const telmira::platform::can::CanFrame& frame) {
    const canid_t id = frame.id | (frame.extended ? CAN_EFF_FLAG : 0) | (frame.remote ? CAN_RTR_FLAG : 0);
    for (const can_filter& filter : telmira::platform::can::KernelFilters({code, mask})) {
        if ((id & filter.can_mask) == (filter.can_id & filter.can_mask)) return true;
    }
    return false;
}

uint32_t Little32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t input[kInputSize] = {};
    std::memcpy(input, data, std::min(size, kInputSize));
    const uint32_t code = Little32(input);
    const uint32_t mask = Little32(input + 4);
    telmira::platform::can::CanFrame frame;
    frame.id = Little32(input + 8);
    frame.extended = (input[12] & 1) != 0;
    frame.remote = (input[12] & 2) != 0;
    frame.dlc = input[13];
    std::memcpy(frame.data, input + 14, sizeof frame.data);

    const bool accepted = telmira::platform::can::AcceptanceFilterAccepts(code, mask, frame);
    telmira::fuzz::Require(accepted == telmira::fuzz::ModelAccepts(code, mask, frame),
                           "the filter decides as the bit-by-bit rule");
    const bool validId = frame.id <= (frame.extended ? 0x1FFFFFFFu : 0x7FFu);
    telmira::fuzz::Require(!validId || !accepted || KernelPasses(code, mask, frame),
                           "the kernel filter passes what the rule accepts");
    return 0;
}
