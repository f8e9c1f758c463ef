// SPDX-License-Identifier: MIT
// candump's filters as the tools parse them: what each set passes, and the
// driver's code and mask chosen for it, which must pass at least as much
// and, where one pair can say the set, no more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib.h"
#include "telmira_platform/can_driver.h"

namespace telmira::test {
namespace {

struct Frame {
    uint32_t id;
    bool extended, remote;
};

// Frames that each filter below tells apart.
const Frame kFrames[] = {
    {0x123, false, false},     {0x123, false, true},      {0x124, false, false},    {0x523, false, false},
    {0x7FF, false, false},     {0x000, false, false},     {0x123, true, false},     {0x123, true, true},
    {0x12345678, true, false}, {0x1234567F, true, false}, {0x1FFFFFFF, true, true}, {0x048C0123, true, false},
    {0x00000456, true, false}, {0x456, false, false},
};

CAN_Message MessageOf(const Frame& frame) {
    CAN_Message message{};
    message.ID = frame.id;
    message.Mode = frame.extended;
    message.RTR = frame.remote;
    message.DLC = 2;
    return message;
}

platform::can::CanFrame CanFrameOf(const Frame& frame) {
    platform::can::CanFrame can;
    can.id = frame.id;
    can.extended = frame.extended;
    can.remote = frame.remote;
    can.dlc = frame.remote ? 0 : 2;
    return can;
}

filter_set Parsed(const std::string& text) {
    filter_set set{};
    std::string list = text;
    EXPECT_EQ(parse_filters("test", "CAN1", list.data(), &set), 0) << text;
    return set;
}

enum class Exact { kNo, kOnStandardFrames, kOnExtendedFrames };

struct FilterCase {
    const char* filters;
    uint32_t code, mask;  // the driver's pair
    Exact exact;          // where the pair alone passes exactly the set's frames
};

// The pair always meets both kinds of frame in its two layouts, so a set on
// one kind is exact on that kind only; software refuses the rest.
const FilterCase kCases[] = {
    {"123:C00007FF", 0x00006024, 0xFFFF0F00, Exact::kOnStandardFrames},  // data frames, ID 123
    {"123:800007FF", 0x00006024, 0xFFFF1F00, Exact::kOnStandardFrames},  // any RTR
    {"120:800007F0", 0x00000024, 0xFFFFFF01, Exact::kOnStandardFrames},  // ID bits 3..0 free
    {"00000123:9FFFFFFF", 0x18090000, 0x07000000, Exact::kOnExtendedFrames},
    {"12345678:FFFFFFFF", 0xC0B3A291, 0x03000000, Exact::kOnExtendedFrames},  // data frames only
    {"123:C00007FF,124:C00007FF", 0x00000024, 0xFFFFEF00, Exact::kNo},        // 0x60 and 0x80 share RTR 0
    {"123:7FF", 0x00000000, 0xFFFFFFFF, Exact::kNo},                          // either kind: the layouts share no byte
    {"123~7FF", 0x00000000, 0xFFFFFFFF, Exact::kNo},
    {"123:C00007FF,j", 0x00000000, 0xFFFFFFFF, Exact::kNo},
};

TEST(ToolFilters, TheDriversPairPassesAtLeastTheSetAndExactlyWhereItCan) {
    for (const FilterCase& c : kCases) {
        const filter_set set = Parsed(c.filters);
        uint32_t code = 1, mask = 1;
        filter_acceptance(&set, &code, &mask);
        EXPECT_EQ(code, c.code) << c.filters;
        EXPECT_EQ(mask, c.mask) << c.filters;
        for (const Frame& frame : kFrames) {
            const CAN_Message message = MessageOf(frame);
            const bool passes = filters_pass(&set, &message) != 0;
            const bool accepted = platform::can::AcceptanceFilterAccepts(code, mask, CanFrameOf(frame));
            const std::string what = std::string(c.filters) + " on " + std::to_string(frame.id) +
                                     (frame.extended ? " ext" : " std") + (frame.remote ? " rtr" : "");
            if (passes) {
                EXPECT_TRUE(accepted) << what << ": the driver refuses a frame the set passes";
            }
            const Exact kind = frame.extended ? Exact::kOnExtendedFrames : Exact::kOnStandardFrames;
            if (c.exact == kind) {
                EXPECT_EQ(accepted, passes) << what;
            }
        }
    }
}

struct PassCase {
    const char* filters;
    std::vector<int> passed;  // indexes into kFrames
};

const PassCase kPassCases[] = {
    {"123:7FF", {0, 1, 6, 7, 11}},
    {"123:C00007FF", {0}},
    {"00000123:9FFFFFFF", {6, 7}},
    {"00000123:DFFFFFFF", {6}},     // RTR cared for: data frames only
    {"00000123:BFFFFFFF", {6, 7}},  // the error flag is no filter bit
    {"123~7FF", {2, 3, 4, 5, 8, 9, 10, 12, 13}},
    {"123:7FF,456:7FF", {0, 1, 6, 7, 11, 12, 13}},
    {"123:7FF,0:80000000,j", {0, 1}},
    {"12345670:1FFFFFF0", {8, 9}},
    {"0:0", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
};

TEST(ToolFilters, EachSetPassesWhatCandumpPasses) {
    for (const PassCase& c : kPassCases) {
        const filter_set set = Parsed(c.filters);
        std::vector<int> passed;
        for (size_t i = 0; i < std::size(kFrames); ++i) {
            const CAN_Message message = MessageOf(kFrames[i]);
            if (filters_pass(&set, &message)) passed.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(passed, c.passed) << c.filters;
    }
}

TEST(ToolFilters, BadItemsAreRefused) {
    for (const char* bad :
         {"", "12:", ":7FF", "123-7FF", "123456789:1", "123:123456789", "#FFFFFFFF", "g:1", "123:7FF,", "k"}) {
        filter_set set{};
        std::string list = bad;
        EXPECT_EQ(parse_filters("test", "CAN1", list.data(), &set), -1) << bad;
    }
    filter_set set{};
    std::string many;
    for (int i = 0; i <= TOOLS_MAX_FILTERS; ++i) many += (i ? "," : "") + std::string("123:7FF");
    EXPECT_EQ(parse_filters("test", "CAN1", many.data(), &set), -1) << "one filter too many";
}

}  // namespace
}  // namespace telmira::test
