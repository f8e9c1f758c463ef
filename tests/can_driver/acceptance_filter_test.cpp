// SPDX-License-Identifier: MIT
// The single-filter acceptance rule: one table of frames against codes and
// masks, checked on the pure function and on the virtual bus through the
// library.
#include <string>

#include "telmira_platform/can_driver.h"
#include "virtual_bus_fixture.h"

namespace telmira::test {
namespace {

// Runs one table of frames, codes and masks through the acceptance rule twice: directly on
// AcceptanceFilterAccepts, and end to end through the library on the virtual bus. Each row is one
// FilterCase. FrameOf turns its message into the driver's frame type for the direct test, while
// the bus test sets the row's code and mask on CAN2:, sends from CAN1: and expects a receive
// exactly when the row says accepted. A last test gives the filter as single bytes instead of
// 32-bit words.
struct FilterCase {
    const char* what;
    // The first filter byte is the lowest byte of the word, so 24 60 DE AD is written 0xADDE6024.
    uint32_t code;
    // A 1 bit here means the code bit is not compared and a 0 bit means it must match, so
    // 0xFFFFFFFF passes everything and 0 compares every bit the frame fills.
    uint32_t mask;
    CAN_Message frame;
    bool accepted;
};

// Filter bytes of the standard frame 123#DEAD: ID bits 10..3 = 0x24, ID bits
// 2..0 = 3 with RTR 0 = 0x60, data 0xDE 0xAD.
constexpr uint32_t k123Dead = 0xADDE6024;
// Of the extended data frame 0x1ABCDEF0: 0xD5 0xE6 0xF7, ID bits 4..0 = 0x10
// with RTR 0 = 0x80.
constexpr uint32_t k1ABCDEF0 = 0x80F7E6D5;

// For the group 0x120-0x127, mask byte 1 is 0xE0, which frees ID bits 2..0 but still compares the
// RTR bit 0x10. ID 0x127 gives bytes 24 E0 and passes, 0x128 gives 25 00 and fails on byte 0, and
// a remote 0x127 gives 24 F0 and fails on RTR.
const FilterCase kCases[] = {
    {"default, standard data", 0, 0xFFFFFFFF, Message(0, 0x123, 0, {1, 2, 3}), true},
    {"default, standard remote", 0, 0xFFFFFFFF, Message(0, 0x7FF, 1, {}), true},
    {"default, extended data", 0, 0xFFFFFFFF, Message(1, 0x1FFFFFFF, 0, {1, 2, 3, 4, 5, 6, 7, 8}), true},
    {"default, extended remote", 0, 0xFFFFFFFF, Message(1, 0, 1, {}), true},

    {"mask 0: the exact frame", k123Dead, 0, Message(0, 0x123, 0, {0xDE, 0xAD}), true},
    {"mask 0: later data bytes are never compared", k123Dead, 0, Message(0, 0x123, 0, {0xDE, 0xAD, 1, 2, 3}), true},
    {"mask 0: other data byte 0", k123Dead, 0, Message(0, 0x123, 0, {0xDF, 0xAD}), false},
    {"mask 0: other data byte 1", k123Dead, 0, Message(0, 0x123, 0, {0xDE, 0xAC}), false},
    {"mask 0: other ID bit 0", k123Dead, 0, Message(0, 0x122, 0, {0xDE, 0xAD}), false},
    {"mask 0: other ID bit 10", k123Dead, 0, Message(0, 0x523, 0, {0xDE, 0xAD}), false},
    {"mask 0: remote frame", k123Dead, 0, Message(0, 0x123, 1, {}), false},
    {"mask 0: one data byte, byte 1 not compared", k123Dead, 0, Message(0, 0x123, 0, {0xDE}), true},
    {"mask 0: one other data byte", k123Dead, 0, Message(0, 0x123, 0, {0xDF}), false},
    {"mask 0: no data, neither byte compared", k123Dead, 0, Message(0, 0x123, 0, {}), true},
    {"remote frame matches its RTR bit", 0x00007024, 0, Message(0, 0x123, 1, {}), true},
    {"remote frame carries no data to compare", 0xFFFF7024, 0, Message(0, 0x123, 1, {}), true},
    {"data frame does not match the RTR bit", 0x00007024, 0xFFFF0000, Message(0, 0x123, 0, {}), false},

    {"ID only: any data", 0x00006024, 0xFFFF0000, Message(0, 0x123, 0, {9, 9, 9}), true},
    {"ID only: unused bits of byte 1 are don't care", 0x00006F24, 0xFFFF0000, Message(0, 0x123, 0, {}), true},
    {"ID only: other ID", 0x00006024, 0xFFFF0000, Message(0, 0x124, 0, {}), false},
    {"group 0x120-0x127: lowest", 0x00000024, 0xFFFFE000, Message(0, 0x120, 0, {}), true},
    {"group 0x120-0x127: highest", 0x00000024, 0xFFFFE000, Message(0, 0x127, 0, {}), true},
    {"group 0x120-0x127: above", 0x00000024, 0xFFFFE000, Message(0, 0x128, 0, {}), false},
    {"group 0x120-0x127: remote", 0x00000024, 0xFFFFE000, Message(0, 0x127, 1, {}), false},
    {"data byte 0 only", 0x00420000, 0xFF00FFFF, Message(0, 0x555, 0, {0x42}), true},
    {"data byte 0 only, other byte", 0x00420000, 0xFF00FFFF, Message(0, 0x555, 0, {0x43}), false},

    {"extended, mask 0: the exact frame", k1ABCDEF0, 0, Message(1, 0x1ABCDEF0, 0, {1, 2}), true},
    {"extended: data is never compared", k1ABCDEF0, 0, Message(1, 0x1ABCDEF0, 0, {0xFF, 0xFF}), true},
    {"extended: unused bits are don't care", k1ABCDEF0 | 0x03000000, 0, Message(1, 0x1ABCDEF0, 0, {}), true},
    {"extended: other ID bit 0", k1ABCDEF0, 0, Message(1, 0x1ABCDEF1, 0, {}), false},
    {"extended: other ID bit 28", k1ABCDEF0, 0, Message(1, 0x0ABCDEF0, 0, {}), false},
    {"extended: remote", k1ABCDEF0, 0, Message(1, 0x1ABCDEF0, 1, {}), false},
    {"extended: remote bit in the code", k1ABCDEF0 | 0x04000000, 0, Message(1, 0x1ABCDEF0, 1, {}), true},
    {"extended group, ID bits 4..0 free: low", k1ABCDEF0, 0xF8000000, Message(1, 0x1ABCDEE0, 0, {}), true},
    {"extended group, ID bits 4..0 free: high", k1ABCDEF0, 0xF8000000, Message(1, 0x1ABCDEFF, 0, {}), true},
    {"extended group, ID bits 4..0 free: next", k1ABCDEF0, 0xF8000000, Message(1, 0x1ABCDF00, 0, {}), false},
    {"a standard filter does not pass the extended frame", k123Dead, 0, Message(1, 0x123, 0, {0xDE, 0xAD}), false},
};

platform::can::CanFrame FrameOf(const CAN_Message& message) {
    platform::can::CanFrame frame;
    frame.id = message.ID;
    frame.extended = message.Mode == 1;
    frame.remote = message.RTR == 1;
    frame.dlc = message.DLC;
    // A remote frame carries no data, so its bytes are left out although its DLC is kept. The copy
    // relies on DLC being no more than 8, as it is in every row of the table.
    if (!frame.remote) std::memcpy(frame.data, message.Data, message.DLC);
    return frame;
}

TEST(AcceptanceFilter, Table) {
    for (const FilterCase& c : kCases) {
        EXPECT_EQ(platform::can::AcceptanceFilterAccepts(c.code, c.mask, FrameOf(c.frame)), c.accepted) << c.what;
    }
}

TEST_F(VirtualBusTest, FilterTableOnTheBus) {
    Open({1, 2});
    for (const FilterCase& c : kCases) {
        // Sets the row's filter before the send, so the frame meets this code and mask and not
        // those of the row before. ASSERT ends the loop on a failure, because later results would
        // then say nothing about their rows.
        ASSERT_EQ(CAN_ConfigWithoutStructure(0, 2, c.code, c.mask, CAN_BAUD_500K), CAN_OK);
        Send(1, c.frame);
        // Reading here also empties the queue: a frame that passed by mistake is taken out in its
        // own row and cannot be counted in the next one.
        const std::optional<CAN_Message> received = Receive(2);
        EXPECT_EQ(received.has_value(), c.accepted) << c.what;
        // An empty optional must not be dereferenced, so the bytes are compared only when a frame
        // came.
        if (received) {
            EXPECT_TRUE(SameBytes(*received, c.frame)) << c.what;
        }
    }
}

TEST_F(VirtualBusTest, ConfigRecordBytesAreTheFilterBytes) {
    Open({1, 2});
    // AC0..AC3 = 24 60 DE AD, AM0..AM3 all 0: only 123#DEAD passes.
    const CAN_PortConfig exact = {CAN_BAUD_500K, {0x24, 0x60, 0xDE, 0xAD}, {0, 0, 0, 0}};
    ASSERT_EQ(CAN_Config(0, 2, &exact), CAN_OK);
    // 0xAE differs from 0xAD only in the last filter byte, so its refusal shows that the fourth
    // array element is compared with data byte 1.
    Send(1, Message(0, 0x123, 0, {0xDE, 0xAE}));
    EXPECT_FALSE(Receive(2));
    // The matching frame must still arrive, or a filter that passes nothing would satisfy the
    // check above.
    Send(1, Message(0, 0x123, 0, {0xDE, 0xAD}));
    EXPECT_TRUE(Receive(2));
}

}  // namespace
}  // namespace telmira::test
