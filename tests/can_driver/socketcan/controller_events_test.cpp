// SPDX-License-Identifier: MIT
// The controller's error frames as counts: overruns by their own bit, state
// changes by theirs, and nothing for other errors.
#include <gtest/gtest.h>

#include "socketcan/controller_events.h"

namespace telmira::test {
namespace {

using platform::can::ControllerEvents;

// Builds error frames as the kernel would deliver them, feeds them to a ControllerEvents and
// compares its two running counts with a table. One frame may raise both counts, one or neither,
// depending on its error class and on the controller byte, data[1].
can_frame ErrorFrame(canid_t classes, uint8_t controller) {
    can_frame frame{};
    frame.can_id = CAN_ERR_FLAG | classes;
    frame.len = CAN_ERR_DLC;
    frame.data[1] = controller;
    return frame;
}

// The counts are those expected from a single Note of the frame.
struct EventCase {
    const char* what;
    can_frame frame;
    uint64_t overruns;
    uint64_t stateChanges;
};

const EventCase kCases[] = {
    {"receive overflow", ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW), 1, 0},
    {"transmit overflow", ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_TX_OVERFLOW), 0, 0},
    {"error-warning", ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_WARNING), 0, 1},
    {"error-passive", ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE), 0, 1},
    {"back to active", ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_ACTIVE), 0, 1},
    {"overflow on the way to warning", ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_RX_WARNING), 1,
     1},
    {"bus-off", ErrorFrame(CAN_ERR_BUSOFF, 0), 0, 1},
    {"restarted", ErrorFrame(CAN_ERR_RESTARTED, 0), 0, 1},
    {"unspecified controller error", ErrorFrame(CAN_ERR_CRTL, 0), 0, 0},
    {"overflow bit outside a controller error", ErrorFrame(CAN_ERR_PROT, CAN_ERR_CRTL_RX_OVERFLOW), 0, 0},
    {"no acknowledgement", ErrorFrame(CAN_ERR_ACK, 0), 0, 0},
};

TEST(ControllerEvents, EachErrorFrameCountsWhatItReports) {
    for (const EventCase& c : kCases) {
        ControllerEvents events;
        events.Note(c.frame);
        // Noted twice, so that a flag set once cannot pass for a count: a row with 1 and 1 must
        // give 2 and 2.
        events.Note(c.frame);
        EXPECT_EQ(events.Overruns(), 2 * c.overruns) << c.what;
        EXPECT_EQ(events.StateChanges(), 2 * c.stateChanges) << c.what;
    }
}

TEST(ControllerEvents, ShortFrameCarriesNoControllerByte) {
    ControllerEvents events;
    can_frame frame = ErrorFrame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW);
    // Length 1 covers data[0] alone. The overflow bit is still there in data[1], so only a check
    // of the length keeps it from being counted.
    frame.len = 1;
    events.Note(frame);
    EXPECT_EQ(events.Overruns(), 0u);
}

}  // namespace
}  // namespace telmira::test
