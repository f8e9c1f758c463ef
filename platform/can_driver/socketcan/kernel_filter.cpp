// SPDX-License-Identifier: MIT
// Each frame kind's layout of the filter bits, as a table: where a run of
// identifier bits and the RTR bit sit among the 32 filter bits. The same
// table turns the code into an identifier and the mask into the bits that
// are compared.
#include "kernel_filter.h"

namespace telmira::platform::can {
namespace {

struct IdBits {
    unsigned filterBit;  // lowest filter bit of the run
    unsigned width;
    unsigned idBit;  // lowest identifier bit it holds
};

struct FrameLayout {
    canid_t kind;  // CAN_EFF_FLAG for extended frames
    std::array<IdBits, 4> runs;
    unsigned rtrBit;
};

// Standard: byte 0 = ID 10..3, byte 1 bits 7..5 = ID 2..0, bit 4 = RTR.
// Extended: bytes 0..2 = ID 28..5, byte 3 bits 7..3 = ID 4..0, bit 2 = RTR.
constexpr FrameLayout kLayouts[] = {
    {0, {{{0, 8, 3}, {13, 3, 0}, {0, 0, 0}, {0, 0, 0}}}, 12},
    {CAN_EFF_FLAG, {{{0, 8, 21}, {8, 8, 13}, {16, 8, 5}, {27, 5, 0}}}, 26},
};

uint32_t Bit(uint32_t bits, unsigned position) { return bits >> position & 1; }

canid_t IdentifierOf(const FrameLayout& layout, uint32_t bits) {
    canid_t id = 0;
    for (const IdBits& run : layout.runs) id |= (bits >> run.filterBit & ((1u << run.width) - 1)) << run.idBit;
    return id | (Bit(bits, layout.rtrBit) != 0 ? CAN_RTR_FLAG : 0);
}

can_filter KernelFilter(const FrameLayout& layout, const AcceptanceFilter& filter) {
    const canid_t compared = IdentifierOf(layout, ~filter.mask) | CAN_EFF_FLAG;
    return can_filter{(IdentifierOf(layout, filter.code) | layout.kind) & compared, compared};
}

}  // namespace

std::array<can_filter, 2> KernelFilters(const AcceptanceFilter& filter) {
    return {KernelFilter(kLayouts[0], filter), KernelFilter(kLayouts[1], filter)};
}

}  // namespace telmira::platform::can
