// SPDX-License-Identifier: MIT
// The kernel filter derived from a code and mask, against the bit-by-bit
// model of the acceptance rule: it never refuses a frame the rule accepts,
// and where the rule compares only identifier and RTR bits it refuses every
// frame the rule refuses.
#include <gtest/gtest.h>

#include <vector>

#include "acceptance_model.h"
#include "socketcan/kernel_filter.h"

namespace telmira::test {
namespace {

using platform::can::AcceptanceFilter;
using platform::can::CanFrame;

bool KernelPasses(const std::array<can_filter, 2>& filters, const CanFrame& frame) {
    const canid_t id = frame.id | (frame.extended ? CAN_EFF_FLAG : 0) | (frame.remote ? CAN_RTR_FLAG : 0);
    for (const can_filter& filter : filters) {
        if ((id & filter.can_mask) == (filter.can_id & filter.can_mask)) return true;
    }
    return false;
}

CanFrame Frame(bool extended, uint32_t id, bool remote, std::vector<uint8_t> data) {
    CanFrame frame;
    frame.id = id;
    frame.extended = extended;
    frame.remote = remote;
    frame.dlc = static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size() && !remote; ++i) frame.data[i] = data[i];
    return frame;
}

// Every standard identifier, data and remote, with data that matches or
// not; extended identifiers one bit away from each of a few anchors.
std::vector<CanFrame> Frames() {
    std::vector<CanFrame> frames;
    for (uint32_t id = 0; id <= 0x7FF; ++id) {
        for (bool remote : {false, true}) {
            for (const std::vector<uint8_t>& data : {std::vector<uint8_t>{}, {0xDE}, {0xDE, 0xAD}, {0x42, 0x00, 7}}) {
                frames.push_back(Frame(false, id, remote, data));
            }
        }
    }
    for (uint32_t anchor : {0u, 0x1ABCDEF0u, 0x1FFFFFFFu, 0x00012345u, 0x04800000u}) {
        for (int bit = -1; bit < 29; ++bit) {
            const uint32_t id = bit < 0 ? anchor : anchor ^ (1u << bit);
            for (bool remote : {false, true}) frames.push_back(Frame(true, id, remote, {1, 2}));
        }
    }
    return frames;
}

struct FilterCase {
    const char* what;
    uint32_t code;
    uint32_t mask;
};

constexpr uint32_t kDataBytes = 0xFFFF0000;

const FilterCase kCases[] = {
    {"accept everything", 0, 0xFFFFFFFF},
    {"standard 123#DEAD exactly", 0xADDE6024, 0},
    {"standard 0x123, data frames", 0x00006024, 0xFFFF0000},
    {"standard 0x123, data frames, unused bits set", 0x00006F24, 0xFFFF0000},
    {"standard 0x120 to 0x127, data frames", 0x00000024, 0xFFFFE000},
    {"standard 0x120 to 0x127, either RTR", 0x00000024, 0xFFFFFF00},
    {"remote frames only", 0x00001000, 0xFFFFEFFF},
    {"data byte 0 only", 0x00420000, 0xFF00FFFF},
    {"extended 0x1ABCDEE0 to 0x1ABCDEFF, data", 0x80F7E6D5, 0xF8000000},
    {"extended 0x1ABCDEF0 exactly", 0x80F7E6D5, 0},
    {"ID bit 28 or 10 only", 0x00000080, 0xFFFFFF7F},
    {"every bit compared, all ones", 0xFFFFFFFF, 0},
};

TEST(KernelFilter, NeverNarrowerThanTheRuleAndExactOnIdentifiers) {
    const std::vector<CanFrame> frames = Frames();
    for (const FilterCase& c : kCases) {
        const std::array<can_filter, 2> filters = platform::can::KernelFilters(AcceptanceFilter{c.code, c.mask});
        unsigned accepted = 0;
        for (const CanFrame& frame : frames) {
            const bool rule = fuzz::ModelAccepts(c.code, c.mask, frame);
            const bool kernel = KernelPasses(filters, frame);
            accepted += rule;
            ASSERT_TRUE(!rule || kernel) << c.what << ": refuses 0x" << std::hex << frame.id;
            // Bytes 2 and 3 of a standard frame compare data; an extended
            // frame has no data bits for the rule to compare.
            if (frame.extended || (c.mask & kDataBytes) == kDataBytes) {
                ASSERT_EQ(kernel, rule) << c.what << ": passes what the rule refuses, 0x" << std::hex << frame.id;
            }
        }
        EXPECT_GT(accepted, 0u) << c.what << ": the table's frames should include accepted ones";
    }
}

}  // namespace
}  // namespace telmira::test
