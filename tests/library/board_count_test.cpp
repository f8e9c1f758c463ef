// SPDX-License-Identifier: MIT
// The board count: which devices it counts in a fixture tree, and the exact
// configuration reads it makes, seen by a recording double.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "can_api.h"
#include "pci_tree.h"
#include "telmira_platform/pci_config_override.h"

namespace telmira::test {
namespace {

using platform::PciConfigSpace;
using platform::RegisterPciConfigSpace;

// A device counts only when both identifiers match, so the tables below change one at a time, or
// swap the two, to show that neither is enough alone.
constexpr uint16_t kBoardVendor = 0x10B5;
constexpr uint16_t kBoardDevice = 0x9030;

// Serves CAN_TotalBoard from `space` for one test.
class PciSpaceScope {
public:
    // Registering a config space hands back the one it replaces, which is kept so that the
    // destructor can put it back. Scopes that nest must therefore end in reverse order.
    explicit PciSpaceScope(std::shared_ptr<PciConfigSpace> space)
        : previous_(RegisterPciConfigSpace(std::move(space))) {}
    ~PciSpaceScope() { RegisterPciConfigSpace(previous_); }

private:
    std::shared_ptr<PciConfigSpace> previous_;
};

struct FixtureDevice {
    PciAddress address;
    uint16_t vendor;
    uint16_t device;
    // The generated config space is resized to this length before it is written, so 64 keeps just
    // the start of it, where the identifiers are.
    size_t size = 256;  // bytes in the config file
};

struct CountCase {
    const char* what;
    std::vector<FixtureDevice> devices;
    int32_t boards;
};

// Boards count at function 0 on buses 0 to 254. In the last case, seven devices give 3: bus 0
// device 1, bus 2 device 31 and bus 254 device 0 count, while the function 1 board, the one on bus
// 255 and the two with other identifiers do not.
const CountCase kCountCases[] = {
    {"no devices", {}, 0},
    {"a board on bus 0", {{{0, 0, 0}, kBoardVendor, kBoardDevice}}, 1},
    {"a board on bus 254, device 31", {{{254, 31, 0}, kBoardVendor, kBoardDevice}}, 1},
    {"boards on bus 0 and bus 254",
     {{{0, 3, 0}, kBoardVendor, kBoardDevice}, {{254, 7, 0}, kBoardVendor, kBoardDevice}},
     2},
    {"the vendor with another device", {{{5, 2, 0}, kBoardVendor, 0x9050}}, 0},
    {"another vendor with the device", {{{5, 2, 0}, 0x10B6, kBoardDevice}}, 0},
    {"the identifiers swapped", {{{5, 2, 0}, kBoardDevice, kBoardVendor}}, 0},
    {"a board at function 1", {{{0, 4, 1}, kBoardVendor, kBoardDevice}}, 0},
    {"a board on bus 255", {{{255, 0, 0}, kBoardVendor, kBoardDevice}}, 0},
    {"a board whose config file an unprivileged user reads (64 bytes)",
     {{{16, 9, 0}, kBoardVendor, kBoardDevice, 64}},
     1},
    {"boards among other devices",
     {{{0, 0, 0}, 0x8086, 0x1237},
      {{0, 1, 0}, kBoardVendor, kBoardDevice},
      {{0, 1, 1}, kBoardVendor, kBoardDevice},
      {{1, 0, 0}, kBoardVendor, 0x9054},
      {{2, 31, 0}, kBoardVendor, kBoardDevice},
      {{254, 0, 0}, kBoardVendor, kBoardDevice},
      {{255, 31, 0}, kBoardVendor, kBoardDevice}},
     3},
};

TEST(BoardCountTest, CountsTheBoardsOfAFixtureTree) {
    for (const CountCase& c : kCountCases) {
        SCOPED_TRACE(c.what);
        PciTree tree;
        for (const FixtureDevice& d : c.devices) {
            std::vector<uint8_t> config = ConfigSpace(d.vendor, d.device);
            config.resize(d.size);
            tree.AddDevice(d.address, config);
        }
        // Declared after the tree, so it is destroyed first: the earlier config space is
        // registered again before the fixture tree goes away.
        PciSpaceScope scope(std::make_shared<platform::SysfsPciConfigSpace>(tree.Root().string()));
        EXPECT_EQ(CAN_TotalBoard(), c.boards);
    }
}

// Logs every read; answers from a script keyed by bus and slot word.
class RecordingPciConfigSpace : public PciConfigSpace {
public:
    struct Call {
        BUS_DATA_TYPE type;
        ULONG bus;
        ULONG slot;
        bool hasBuffer;
        ULONG offset;
        ULONG length;
    };
    // The bytes and the result are independent, so a script can return 0 with matching bytes in
    // the buffer, or claim 148 bytes while placing none.
    struct Answer {
        std::vector<uint8_t> bytes;  // placed in the buffer (at most `length` of them)
        ULONG result;                // what the read returns
    };

    void Script(ULONG bus, ULONG slot, Answer answer) { answers_[{bus, slot}] = std::move(answer); }
    const std::vector<Call>& Calls() const { return calls_; }

    // The call is logged before the lookup, so unscripted slots show up in the log too. Those
    // return 0 and leave the buffer as the caller passed it. A scripted answer with bytes needs a
    // non-null buffer.
    ULONG Read(BUS_DATA_TYPE type, ULONG bus, ULONG slot, void* buffer, ULONG offset, ULONG length) override {
        calls_.push_back({type, bus, slot, buffer != nullptr, offset, length});
        auto found = answers_.find({bus, slot});
        if (found == answers_.end()) return 0;
        const std::vector<uint8_t>& bytes = found->second.bytes;
        std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), length), static_cast<uint8_t*>(buffer));
        return found->second.result;
    }

private:
    std::map<std::pair<ULONG, ULONG>, Answer> answers_;
    std::vector<Call> calls_;
};

class BoardCountScanTest : public ::testing::Test {
protected:
    // Must stay ahead of the scope, which is initialized from it. The test keeps its own share so
    // it can script answers and read the log while the space is registered.
    std::shared_ptr<RecordingPciConfigSpace> space_ = std::make_shared<RecordingPciConfigSpace>();
    PciSpaceScope scope_{space_};
};

TEST_F(BoardCountScanTest, ReadsFunction0OfEveryDeviceOfBuses0To254InOrder) {
    EXPECT_EQ(CAN_TotalBoard(), 0);
    const std::vector<RecordingPciConfigSpace::Call>& calls = space_->Calls();
    // 255 buses times 32 devices. Being an assertion, it ends the test on a wrong count before the
    // loop compares positions.
    ASSERT_EQ(calls.size(), 8160u);
    for (ULONG i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "read " << i);
        EXPECT_EQ(calls[i].type, PCIConfiguration);
        EXPECT_EQ(calls[i].bus, i / 32);
        // A slot word holds the device number in its low five bits and the function above them, so
        // values 0 to 31 all mean function 0. Read 8159, the last, is bus 254, slot 31.
        EXPECT_EQ(calls[i].slot, i % 32);
        EXPECT_TRUE(calls[i].hasBuffer);
        EXPECT_EQ(calls[i].offset, 0u);
        EXPECT_EQ(calls[i].length, 148u);
        // Stops at the first wrong read, since one shift in the order would otherwise report
        // thousands of failures.
        if (::testing::Test::HasFailure()) break;
    }
}

TEST_F(BoardCountScanTest, ScansOnAfterEachBoard) {
    // Fills the whole last bus, so 32 boards here and one at the very first slot make 33. The
    // unchanged number of reads shows that a match ends neither the bus nor the scan.
    for (ULONG device = 0; device < 32; ++device)
        space_->Script(254, device, {ConfigSpace(kBoardVendor, kBoardDevice), 148});
    space_->Script(0, 0, {ConfigSpace(kBoardVendor, kBoardDevice), 148});
    EXPECT_EQ(CAN_TotalBoard(), 33);
    EXPECT_EQ(space_->Calls().size(), 8160u);
}

TEST_F(BoardCountScanTest, CountsOnlyAReadThatReturnsBytes) {
    // The matching identifiers do reach the buffer, but a result of 0 means nothing was read.
    space_->Script(3, 3, {ConfigSpace(kBoardVendor, kBoardDevice), 0});
    EXPECT_EQ(CAN_TotalBoard(), 0);
}

TEST_F(BoardCountScanTest, CountsFromTheFirstFourBytes) {
    const std::vector<uint8_t> config = ConfigSpace(kBoardVendor, kBoardDevice);
    // Four bytes hold just the vendor and device identifiers, so a result far below the 148
    // requested still counts.
    space_->Script(3, 3, {{config.begin(), config.begin() + 4}, 4});
    EXPECT_EQ(CAN_TotalBoard(), 1);
}

// A short read leaves the identifiers it did not deliver unset; a board read
// just before must not lend them its bytes.
TEST_F(BoardCountScanTest, AShortReadNeverMatchesOnAnEarlierSlotsBytes) {
    const std::vector<uint8_t> config = ConfigSpace(kBoardVendor, kBoardDevice);
    space_->Script(0, 6, {config, 148});
    // Delivers the vendor alone. With slot 6's device identifier still in the buffer, this would
    // look like a second board.
    space_->Script(0, 7, {{config.begin(), config.begin() + 2}, 2});
    // Claims a full read but places nothing, so checking the result cannot catch it; the buffer
    // itself must not carry over from slot to slot.
    space_->Script(0, 8, {{}, 148});
    EXPECT_EQ(CAN_TotalBoard(), 1);
}

}  // namespace
}  // namespace telmira::test
