// SPDX-License-Identifier: MIT
#include "bit_rate_rule.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "can_api.h"
#include "telmira_platform/win32.h"

namespace telmira::test {
namespace {

// Reopens two ports of board 0, sends counted frames from one, drains the other and reads the
// sender's error counter and state. The devices hold the state between steps: ReopenAt clears what
// an earlier case left, sending moves the counter, and Drain both counts the deliveries and
// empties the queue for the next step. The order of calls within a check therefore matters. A
// failed ASSERT only leaves the function it stands in, so calls to the sending and reopening
// helpers are wrapped in ASSERT_NO_FATAL_FAILURE to stop the caller as well.
constexpr enum telmira_can_state kActive = TELMIRA_CAN_ERROR_ACTIVE;
constexpr enum telmira_can_state kWarning = TELMIRA_CAN_ERROR_WARNING;
constexpr enum telmira_can_state kPassive = TELMIRA_CAN_ERROR_PASSIVE;

// Refuses every frame sent here: only standard ID 0 with data 00 00 passes.
constexpr uint32_t kRefuseCode = 0;
// A set mask bit means "ignore this bit", as in the 0xFFFFFFFF that ReopenAt defaults to; with 0
// every bit must match the code.
constexpr uint32_t kRefuseMask = 0;

// The number goes into the two data bytes, low byte first: frame 129 carries 81 00. Frame 0 does
// carry 00 00, but its ID 0x123 still keeps it out of the refusing filter.
void SendFrame(uint8_t port, unsigned n) {
    const CAN_Message message = {0, 0, 0x123, 2, {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}};
    // The result is the same whether or not a node acknowledged, so only the bus status can tell
    // the two apart.
    ASSERT_EQ(CAN_SendMsg(0, port, &message), CAN_OK) << "a sender nobody hears still sends: frame " << n;
}

void SendFrames(uint8_t port, unsigned count) {
    for (unsigned n = 0; n < count; ++n) ASSERT_NO_FATAL_FAILURE(SendFrame(port, n));
}

// Reads until the queue is empty; any failure but an empty queue fails.
unsigned Drain(uint8_t port) {
    unsigned received = 0;
    CAN_Message message;
    while (CAN_ReceiveMsg(0, port, &message) == CAN_OK) ++received;
    // Any failed receive ends the loop, and the last error is what tells an empty queue from a
    // real failure. Read it before another call can replace it.
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA) << "port " << int{port};
    return received;
}

void ExpectStatus(uint8_t port, enum telmira_can_state state, unsigned transmitErrors, const std::string& what) {
    const struct telmira_can_bus_status status = BusStatus(port);
    EXPECT_EQ(status.state, state) << what;
    EXPECT_EQ(status.transmit_errors, transmitErrors) << what;
    // Zero for sender and receiver alike: a frame missed because of its rate counts against the
    // sender alone.
    EXPECT_EQ(status.receive_errors, 0) << what;
}

// Delivery and acknowledgement are separate columns because they can differ: at equal rates a
// refusing filter gives delivered false but acknowledged true.
struct RatePair {
    const char* what;
    // A rate code for ReopenAt, as is the receiver below; the parameters of the same names in
    // CheckRatePairs are ports.
    uint8_t sender;
    uint8_t receiver;
    bool receiverRefuses;  // its filter takes none of the frames
    bool delivered;
    bool acknowledged;
};

const RatePair kRatePairs[] = {
    {"equal", CAN_BAUD_500K, CAN_BAUD_500K, false, true, true},
    {"equal, another rate", CAN_BAUD_125K, CAN_BAUD_125K, false, true, true},
    {"equal, by two codes of one rate", CAN_BAUD_1M, 255, false, true, true},
    {"sender faster", CAN_BAUD_500K, CAN_BAUD_125K, false, false, false},
    {"sender slower", CAN_BAUD_125K, CAN_BAUD_500K, false, false, false},
    {"neighbouring rates", CAN_BAUD_800K, CAN_BAUD_1M, false, false, false},
    {"sender never set", kRateNeverSet, CAN_BAUD_250K, false, true, true},
    {"receiver never set", CAN_BAUD_250K, kRateNeverSet, false, true, true},
    {"neither set", kRateNeverSet, kRateNeverSet, false, true, true},
    // Every node at the rate acknowledges, whatever its filter keeps.
    {"equal, the receiver's filter refuses", CAN_BAUD_500K, CAN_BAUD_500K, true, false, true},
    {"different, the receiver's filter refuses", CAN_BAUD_500K, CAN_BAUD_250K, true, false, false},
};

// Enough to reach error-passive unacknowledged.
constexpr unsigned kPairFrames = 20;

// After this many frames sent, the sender's counter and state.
struct CounterStep {
    // Counted from the start of the walk, not from the step before.
    unsigned frames;
    unsigned transmitErrors;
    enum telmira_can_state state;
};

// Each frame adds 8: 11 frames make 88, still active; the 12th reaches 96 and warning, the 16th
// reaches 128 and passive. There the counter stops, so 40 frames read the same as 16.
const CounterStep kUnacknowledgedSteps[] = {
    {1, 8, kActive},     {11, 88, kActive},   {12, 96, kWarning},  {15, 120, kWarning},
    {16, 128, kPassive}, {17, 128, kPassive}, {40, 128, kPassive},
};

// From 128, every frame acknowledged.
const CounterStep kAcknowledgedSteps[] = {
    {1, 127, kWarning}, {32, 96, kWarning}, {33, 95, kActive}, {127, 1, kActive}, {128, 0, kActive}, {130, 0, kActive},
};

// Sends frames up to each step's count, then checks the sender's state and
// that the receiver got every frame since the last step, or none.
void WalkSteps(uint8_t sender, uint8_t receiver, const CounterStep* begin, const CounterStep* end, bool delivered,
               const char* phase) {
    unsigned sent = 0;
    for (const CounterStep* step = begin; step != end; ++step) {
        // Sends only the difference between the totals: from step 12 to step 15, three frames.
        ASSERT_NO_FATAL_FAILURE(SendFrames(sender, step->frames - sent));
        // Has to be worked out before sent moves on to this step's total, or it would be 0.
        const unsigned expected = delivered ? step->frames - sent : 0;
        sent = step->frames;
        const std::string what = std::string(phase) + ", after " + std::to_string(sent) + " frames";
        ExpectStatus(sender, step->state, step->transmitErrors, what);
        EXPECT_EQ(Drain(receiver), expected) << what;
    }
}

}  // namespace

void ReopenAt(uint8_t port, uint8_t rate, uint32_t code, uint32_t mask) {
    ASSERT_EQ(CAN_Reset(0, port), CAN_OK) << "port " << int{port};
    ASSERT_EQ(CAN_Init(0, port), CAN_OK) << "port " << int{port};
    // Without a rate the port hears, and is heard at, every rate. The filter arguments are not
    // applied in this case.
    if (rate == kRateNeverSet) return;
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, port, code, mask, rate), CAN_OK) << "port " << int{port};
}

struct telmira_can_bus_status BusStatus(uint8_t port) {
    // Starts from values no check expects, so a call that left the struct untouched could not pass
    // for an active port without errors.
    struct telmira_can_bus_status status = {TELMIRA_CAN_STOPPED, 0xFFFF, 0xFFFF};
    EXPECT_EQ(telmira_can_bus_status(port, &status), 0) << "port " << int{port} << ": " << GetLastError();
    return status;
}

void CheckRatePairs(uint8_t sender, uint8_t receiver) {
    // Both ports are reopened for each row, so no counter, rate or filter carries over from the
    // row before.
    for (const RatePair& c : kRatePairs) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(ReopenAt(sender, c.sender));
        if (c.receiverRefuses) {
            ASSERT_NO_FATAL_FAILURE(ReopenAt(receiver, c.receiver, kRefuseCode, kRefuseMask));
        } else {
            ASSERT_NO_FATAL_FAILURE(ReopenAt(receiver, c.receiver));
        }
        ASSERT_NO_FATAL_FAILURE(SendFrames(sender, kPairFrames));
        EXPECT_EQ(Drain(receiver), c.delivered ? kPairFrames : 0);
        if (c.acknowledged) {
            ExpectStatus(sender, kActive, 0, "sender");
        } else {
            // 16 of the 20 frames bring the counter to 128, and the last four leave it there.
            ExpectStatus(sender, kPassive, 128, "sender");
        }
        ExpectStatus(receiver, kActive, 0, "receiver, which sent nothing");
        EXPECT_EQ(Drain(sender), 0u) << "nor does the sender hear itself";
    }
}

void CheckTransmitErrorsClimbAndFall(uint8_t sender, uint8_t receiver) {
    ASSERT_NO_FATAL_FAILURE(ReopenAt(sender, CAN_BAUD_500K));
    ASSERT_NO_FATAL_FAILURE(ReopenAt(receiver, CAN_BAUD_125K));
    ExpectStatus(sender, kActive, 0, "before any frame");
    WalkSteps(sender, receiver, std::begin(kUnacknowledgedSteps), std::end(kUnacknowledgedSteps), false,
              "unacknowledged");
    // The receiver's rate changes while it stays open.
    ASSERT_EQ(CAN_ConfigWithoutStructure(0, receiver, 0, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK);
    // Goes on from the 128 the first walk left, as the sender is not reopened, while the frame
    // count restarts at 0. Each frame takes off 1: 32 frames leave 96, still warning, and the 33rd
    // gives 95 and active.
    WalkSteps(sender, receiver, std::begin(kAcknowledgedSteps), std::end(kAcknowledgedSteps), true, "acknowledged");
}

void CheckReopenForgetsRateAndErrors(uint8_t sender, uint8_t receiver) {
    ASSERT_NO_FATAL_FAILURE(ReopenAt(sender, CAN_BAUD_500K));
    ASSERT_NO_FATAL_FAILURE(ReopenAt(receiver, CAN_BAUD_125K));
    ASSERT_NO_FATAL_FAILURE(SendFrames(sender, 3));
    EXPECT_EQ(Drain(receiver), 0u);
    ExpectStatus(sender, kActive, 24, "three frames unacknowledged");

    ASSERT_NO_FATAL_FAILURE(ReopenAt(receiver, kRateNeverSet));
    ASSERT_NO_FATAL_FAILURE(SendFrames(sender, 1));
    EXPECT_EQ(Drain(receiver), 1u) << "the receiver, reopened, hears every rate";
    // Three frames made 24 and this one takes off 1. Reopening the receiver does not touch the
    // sender's counter.
    ExpectStatus(sender, kActive, 23, "one frame acknowledged");

    ASSERT_NO_FATAL_FAILURE(ReopenAt(sender, kRateNeverSet));
    ExpectStatus(sender, kActive, 0, "the sender, reopened");
    // A rate other than the 500K the sender had before: had the sender kept it, this frame would
    // go unheard and the counter would read 8.
    ASSERT_NO_FATAL_FAILURE(ReopenAt(receiver, CAN_BAUD_125K));
    ASSERT_NO_FATAL_FAILURE(SendFrames(sender, 1));
    EXPECT_EQ(Drain(receiver), 1u) << "the sender, reopened, is heard at every rate";
    ExpectStatus(sender, kActive, 0, "acknowledged at once");
}

}  // namespace telmira::test
