// SPDX-License-Identifier: MIT
// A bus file damaged while its nodes are open: slots, counts and node
// states that no sender wrote, planted through a mapping of the test's own.
// Nothing damaged reaches a program as a frame, and no reader is kept busy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "bus_protocol.h"
#include "can_api.h"
#include "private_runtime.h"
#include "shared_bus/shared_bus_layout.h"
#include "telmira_platform/can_devices.h"

namespace telmira::test {
namespace {

using platform::can::kReceiveQueueFrames;
using platform::can::kSharedBusNodes;
using platform::can::SharedBusMemory;
using platform::can::SharedFrame;
using platform::can::SharedNode;

// The test's own mapping of a bus file.
class MappedBus {
public:
    // There is no O_CREAT, so a node must have made the bus file before this runs. A failed open
    // gives mmap a bad descriptor; either failure leaves memory_ null, which Mapped() reports.
    // MAP_SHARED makes each store here visible to the nodes that have the same file mapped.
    explicit MappedBus(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        void* memory = mmap(nullptr, sizeof(SharedBusMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        memory_ = memory == MAP_FAILED ? nullptr : static_cast<SharedBusMemory*>(memory);
    }
    ~MappedBus() {
        if (memory_ != nullptr) munmap(memory_, sizeof(SharedBusMemory));
        close(fd_);
    }
    // A copy would unmap the memory and close the descriptor a second time.
    MappedBus(const MappedBus&) = delete;
    MappedBus& operator=(const MappedBus&) = delete;

    bool Mapped() const { return memory_ != nullptr; }
    SharedBusMemory& Bus() { return *memory_; }

    // The one open node with frames waiting.
    SharedNode* NodeWithFrames() {
        // Which slot a port was given is not known here, so the receiver's is recognised by its
        // unequal counts. Call it after a send and before the read that empties the queue;
        // otherwise it returns null. Needs Mapped().
        for (SharedNode& node : memory_->nodes) {
            if (node.state.load() == platform::can::kNodeOpen && node.written.load() != node.read.load()) return &node;
        }
        return nullptr;
    }

private:
    int fd_;
    SharedBusMemory* memory_;
};

class DamagedBusTest : public ::testing::Test {
protected:
    // Resets the ports that Open() recorded; a test that calls CAN_Init itself must reset that
    // port itself.
    void TearDown() override {
        for (uint8_t port : opened_) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    }

    void Open(uint8_t port) {
        ASSERT_EQ(CAN_Init(0, port), CAN_OK) << "port " << int{port};
        ASSERT_EQ(CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK);
        // Reached only when both calls succeeded, as a failed ASSERT returns from this helper,
        // though not from the test that called it.
        opened_.push_back(port);
    }

    static void Send(uint8_t port, uint64_t sequence) {
        const CAN_Message message = SequenceFrame(0x100, sequence);
        ASSERT_EQ(CAN_SendMsg(0, port, &message), CAN_OK);
    }

    // The sequence numbers CAN2: reads until ERROR_NO_DATA; gives up after
    // more reads than a queue has frames, as a reader kept busy would.
    static std::vector<uint64_t> ReadUntilEmpty() {
        std::vector<uint64_t> sequences;
        // One read more than the queue has frames: a full queue of 4096 gives 4096 frames, and
        // read 4097 must then find it empty.
        for (std::size_t reads = 0; reads <= kReceiveQueueFrames; ++reads) {
            CAN_Message message;
            if (CAN_ReceiveMsg(0, 2, &message) != CAN_OK) {
                EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
                return sequences;
            }
            sequences.push_back(SequenceOf(message));
        }
        ADD_FAILURE() << "no end to the frames";
        return sequences;
    }

    std::vector<uint8_t> opened_;
};

struct DamagedSlot {
    const char* name;
    std::function<void(SharedFrame&)> damage;
};

TEST_F(DamagedBusTest, ADamagedSlotIsPassedOverAndCounted) {
    // 9223372036, the last second that begins within 64-bit nanoseconds. Only its first 854775807
    // nanoseconds still fit, and the slot is expected to be refused whatever nanoseconds the
    // sender left in it.
    constexpr int64_t kLateSecond = std::numeric_limits<int64_t>::max() / 1000000000;
    const DamagedSlot cases[] = {
        {"standard identifier above 0x7FF", [](SharedFrame& f) { f.id = 0x800; }},
        {"extended identifier above 29 bits",
         [](SharedFrame& f) {
             // The flag makes the 29-bit limit apply; 0x20000000 is one above the highest such
             // identifier, 0x1FFFFFFF.
             f.flags = platform::can::kSharedExtended;
             f.id = 0x20000000;
         }},
        {"length 9", [](SharedFrame& f) { f.dlc = 9; }},
        {"length 255", [](SharedFrame& f) { f.dlc = 255; }},
        {"unknown flag", [](SharedFrame& f) { f.flags |= 4; }},
        {"a whole second of nanoseconds", [](SharedFrame& f) { f.sentNanoseconds = 1000000000; }},
        {"negative nanoseconds", [](SharedFrame& f) { f.sentNanoseconds = -1; }},
        {"before 1970", [](SharedFrame& f) { f.sentSeconds = -1; }},
        {"too late for 64-bit nanoseconds", [=](SharedFrame& f) { f.sentSeconds = kLateSecond; }},
    };
    Open(1);
    Open(2);
    MappedBus file(BusFile("pair"));
    ASSERT_TRUE(file.Mapped());
    for (const DamagedSlot& c : cases) {
        SCOPED_TRACE(c.name);
        // The drop count runs on from case to case, so each case checks only what it adds.
        const uint64_t droppedBefore = telmira_can_receive_overruns(2);
        // Three frames give the damaged one a sound neighbour on each side, which shows that the
        // reader goes on past it.
        for (uint64_t sequence = 0; sequence < 3; ++sequence) Send(1, sequence);
        SharedNode* node = file.NodeWithFrames();
        ASSERT_NE(node, nullptr);
        // The counts run on without wrapping at the queue's size; the remainder gives the slot.
        // With read at 3, sequence 1 lies in slot 4; with read at 4095, in slot 0.
        c.damage(node->frames[(node->read.load() + 1) % kReceiveQueueFrames]);
        EXPECT_EQ(ReadUntilEmpty(), (std::vector<uint64_t>{0, 2}));
        EXPECT_EQ(telmira_can_receive_overruns(2), droppedBefore + 1);
    }
}

struct DamagedCounts {
    const char* name;
    std::function<void(SharedNode&)> damage;
};

TEST_F(DamagedBusTest, CountsOutOfRangeEmptyTheQueueAndCountItsFrames) {
    // The backlog is written minus read, in unsigned arithmetic. Read one past written therefore
    // gives 2^64 - 1, as far out of range as the oversized backlogs.
    const DamagedCounts cases[] = {
        {"a backlog one beyond the queue",
         [](SharedNode& n) { n.written.store(n.read.load() + kReceiveQueueFrames + 1); }},
        {"a backlog far beyond the queue", [](SharedNode& n) { n.written.store(n.read.load() + (uint64_t{1} << 40)); }},
        {"read one past written", [](SharedNode& n) { n.read.store(n.written.load() + 1); }},
        {"read far past written", [](SharedNode& n) { n.read.store(n.written.load() + (uint64_t{1} << 62)); }},
    };
    Open(1);
    Open(2);
    MappedBus file(BusFile("pair"));
    ASSERT_TRUE(file.Mapped());
    for (const DamagedCounts& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t droppedBefore = telmira_can_receive_overruns(2);
        Send(1, 0);
        SharedNode* node = file.NodeWithFrames();
        ASSERT_NE(node, nullptr);
        c.damage(*node);
        EXPECT_EQ(ReadUntilEmpty(), std::vector<uint64_t>{});
        // The planted backlog says nothing about real losses, so even one of 2^40 adds just one
        // queue's worth of frames.
        EXPECT_EQ(telmira_can_receive_overruns(2), droppedBefore + kReceiveQueueFrames);
        // Sequence 7 differs from the 0 sent before the damage, so a stale frame read again would
        // show.
        Send(1, 7);
        EXPECT_EQ(ReadUntilEmpty(), std::vector<uint64_t>{7}) << "the queue works on from the write count";
    }
}

// Every slot but the one CAN1: holds gets a state no node has, as a damaged
// file would; the open of CAN2: takes one of them back and says what it
// found there.
TEST_F(DamagedBusTest, NodesInUnknownStatesAreFreedAndNamed) {
    const uint32_t cases[] = {2, 0xFFFFFFFF, 0xA5A5A5A5};
    Open(1);
    MappedBus file(BusFile("pair"));
    ASSERT_TRUE(file.Mapped());
    for (const uint32_t state : cases) {
        SCOPED_TRACE(state);
        unsigned damaged = 0;
        for (SharedNode& node : file.Bus().nodes) {
            // Slots still holding the previous case's state are overwritten too; CAN1:'s is the
            // one left alone.
            if (node.state.load() == platform::can::kNodeOpen) continue;
            node.state.store(state);
            ++damaged;
        }
        // Also proves that the previous round's reset gave CAN2:'s slot back: were it still open,
        // the count would be one short.
        ASSERT_EQ(damaged, kSharedBusNodes - 1);
        ::testing::internal::CaptureStderr();
        const int32_t opened = CAN_Init(0, 2);
        // Taken before the assertion, so that a failed open does not leave stderr captured.
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(opened, CAN_OK) << GetLastError();
        char found[32];
        // State 2 is looked for as "in state 0x00000002". The node's number is left unchecked,
        // since any of the damaged slots may be the one taken.
        std::snprintf(found, sizeof found, "in state 0x%08x", state);
        EXPECT_NE(said.find("CAN2: (@pair): \"" + BusFile("pair") + "\" had node "), std::string::npos) << said;
        EXPECT_NE(said.find(found), std::string::npos) << said;
        Send(2, 5);
        CAN_Message message;
        // Read without waiting: the frame must be in CAN1:'s queue by the time the send returns.
        ASSERT_EQ(CAN_ReceiveMsg(0, 1, &message), CAN_OK) << "the freed node is on the bus";
        EXPECT_EQ(SequenceOf(message), 5u);
        // Needed in every round, as the next one opens CAN2: again and expects CAN1:'s slot to be
        // the only open one.
        ASSERT_EQ(CAN_Reset(0, 2), CAN_OK);
    }
}

}  // namespace
}  // namespace telmira::test
