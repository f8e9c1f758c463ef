// SPDX-License-Identifier: MIT
// A board's ports mapped to its channels' interfaces: which devices the
// boards of a fixture tree serve (0 to 4 boards and one too many, channels
// in dev_id/dev_port order, channels without an interface), and, in a child
// that meets the tree at the driver's first use, the mapping in force by
// the public calls, with the setting winning.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/board_channels.h"
#include "forked_child.h"
#include "pci_tree.h"
#include "telmira_platform/can_devices.h"

namespace telmira::test {
namespace {

using platform::can::BoardChannels;
using platform::can::FindBoardChannels;

// A board is told by both numbers together: the case with device 0x9050 keeps this vendor and
// expects no devices.
constexpr uint16_t kBoardVendor = 0x10B5;
constexpr uint16_t kBoardDevice = 0x9030;

struct FixtureInterface {
    const char* name;
    const char* devId;    // as sysfs writes it: "0x1"
    const char* devPort;  // "1"
};

// The device number comes last and has a default, so that a case names it only when it wants
// something other than a board.
struct FixtureBoard {
    PciAddress address;
    std::vector<FixtureInterface> interfaces;
    uint16_t device = kBoardDevice;
};

// Gives the tree both views of one board: its configuration space, and a folder with
// net/<name>/dev_id and dev_port for each interface. With no interfaces no net folder is made,
// which stands for a board whose driver made none.
void AddBoard(PciTree& tree, const FixtureBoard& board) {
    tree.AddDevice(board.address, ConfigSpace(kBoardVendor, board.device));
    const std::filesystem::path folder = tree.AddDeviceFolder(board.address);
    for (const FixtureInterface& interface : board.interfaces) {
        const std::filesystem::path net = folder / "net" / interface.name;
        // An ofstream creates a file but not its folders, and would fail without a word if these
        // were missing.
        std::filesystem::create_directories(net);
        // Each stream is a temporary, closed at the end of its statement, so the text is in the
        // file before the tree is searched.
        std::ofstream(net / "dev_id") << interface.devId << "\n";
        std::ofstream(net / "dev_port") << interface.devPort << "\n";
    }
}

// Both have dev_id 0x0, so dev_port alone puts the first before the second.
std::vector<FixtureInterface> TwoChannels(const char* first, const char* second) {
    return {{first, "0x0", "0"}, {second, "0x0", "1"}};
}

// "device: interface" for every device a board serves; "-" for a channel
// without an interface.
using Served = std::map<unsigned, std::string>;

// Device numbers start at 1, so entry 0 is passed over. An entry that is not set is left out of
// the map, while one set without an interface becomes "-"; the cases rely on that difference.
Served ServedBy(const BoardChannels& channels) {
    Served served;
    for (unsigned device = 1; device < channels.size(); ++device) {
        if (channels[device]) served[device] = channels[device]->interface.empty() ? "-" : channels[device]->interface;
    }
    return served;
}

struct BoardCase {
    const char* what;
    std::vector<FixtureBoard> boards;
    Served served;
};

// Boards are listed in the order they are added, which need not be bus order. The nth board in bus
// order serves devices 2n-1 and 2n: with bus 9 added before bus 3, bus 3 gets 1 and 2, and bus 9
// gets 3 and 4. A channel without an interface still keeps its number.
const BoardCase kBoardCases[] = {
    {"no board", {}, {}},
    {"one board", {{{0, 4, 0}, TwoChannels("can0", "can1")}}, {{1, "can0"}, {2, "can1"}}},
    {"two boards, met in bus order whatever their folders' order",
     {{{9, 0, 0}, TwoChannels("can2", "can3")}, {{3, 30, 0}, TwoChannels("can0", "can1")}},
     {{1, "can0"}, {2, "can1"}, {3, "can2"}, {4, "can3"}}},
    {"boards on one bus, in device order",
     {{{0, 7, 0}, TwoChannels("can4", "can5")}, {{0, 2, 0}, TwoChannels("can8", "can9")}},
     {{1, "can8"}, {2, "can9"}, {3, "can4"}, {4, "can5"}}},
    {"four boards fill CAN1: to CAN8:",
     {{{1, 0, 0}, TwoChannels("a0", "a1")},
      {{2, 0, 0}, TwoChannels("b0", "b1")},
      {{3, 0, 0}, TwoChannels("c0", "c1")},
      {{254, 31, 0}, TwoChannels("d0", "d1")}},
     {{1, "a0"}, {2, "a1"}, {3, "b0"}, {4, "b1"}, {5, "c0"}, {6, "c1"}, {7, "d0"}, {8, "d1"}}},
    {"a fifth board has no devices",
     {{{1, 0, 0}, TwoChannels("a0", "a1")},
      {{2, 0, 0}, TwoChannels("b0", "b1")},
      {{3, 0, 0}, TwoChannels("c0", "c1")},
      {{4, 0, 0}, TwoChannels("d0", "d1")},
      {{5, 0, 0}, TwoChannels("e0", "e1")}},
     {{1, "a0"}, {2, "a1"}, {3, "b0"}, {4, "b1"}, {5, "c0"}, {6, "c1"}, {7, "d0"}, {8, "d1"}}},
    {"channels by dev_port, not by name",
     {{{0, 1, 0}, {{"can7", "0x0", "0"}, {"can3", "0x0", "1"}}}},
     {{1, "can7"}, {2, "can3"}}},
    {"channels by dev_id first",
     {{{0, 1, 0}, {{"can0", "0x1", "0"}, {"can1", "0x0", "0"}}}},
     {{1, "can1"}, {2, "can0"}}},
    {"a board whose driver made no interface", {{{0, 1, 0}, {}}}, {{1, "-"}, {2, "-"}}},
    {"a board with one interface", {{{0, 1, 0}, {{"can0", "0x0", "0"}}}}, {{1, "can0"}, {2, "-"}}},
    {"another device of the bridge's vendor is no board", {{{0, 1, 0}, TwoChannels("can0", "can1"), 0x9050}}, {}},
    {"a board at function 1 is not counted", {{{0, 1, 1}, TwoChannels("can0", "can1")}}, {}},
};

// The root is passed in as an argument, so these cases can run one after another in this process,
// each on a tree of its own.
TEST(BoardChannels, FixtureTreesServeTheDevicesOfTheBoardsFound) {
    for (const BoardCase& c : kBoardCases) {
        SCOPED_TRACE(c.what);
        PciTree tree;
        for (const FixtureBoard& board : c.boards) AddBoard(tree, board);
        EXPECT_EQ(ServedBy(FindBoardChannels(tree.Root().string())), c.served);
    }
}

TEST(BoardChannels, DescriptionNamesBoardChannelAndInterface) {
    PciTree tree;
    AddBoard(tree, {{0, 1, 0}, {{"can0", "0x0", "0"}}});
    const BoardChannels channels = FindBoardChannels(tree.Root().string());
    // Both entries are dereferenced below, so the test has to stop here if either is not set.
    ASSERT_TRUE(channels[1] && channels[2]);
    EXPECT_EQ(channels[1]->Description(), "board 1's first channel (can0)");
    EXPECT_EQ(channels[2]->Description(), "board 1's second channel");
}

// An empty result is a success and differs from "(fails)": device 5 on the virtual bus gives the
// empty one. After a failure the caller can still read the call's last error.
std::string MappingOf(unsigned device) {
    char buffer[32] = {};
    return telmira_can_device_mapping(device, buffer, sizeof buffer) < 0 ? "(fails)" : buffer;
}

// In a child whose driver starts with `setting` and the tree as the PCI
// root: one board with can0 and can1, a second whose channels have none.
int MappingChild(const std::string& root, const char* setting) {
    // The environment has to be set before the first driver call below, as the driver takes its
    // mapping at first use.
    setenv("TELMIRA_PCI_ROOT", root.c_str(), 1);
    if (setting != nullptr) setenv("TELMIRA_CAN_DEVICES", setting, 1);
    // The setting names CAN1: alone, so device 2 follows the board in both runs.
    CHILD_REQUIRE(telmira_can_mapping_origin(2) == TELMIRA_CAN_BY_BOARD);
    CHILD_REQUIRE(MappingOf(2) == "can1");
    // Device 3 is the second board's first channel. The board claims it even without an interface,
    // so asking for its mapping and opening it both fail instead of falling back to the virtual
    // bus.
    CHILD_REQUIRE(telmira_can_mapping_origin(3) == TELMIRA_CAN_BY_BOARD);
    CHILD_REQUIRE(MappingOf(3) == "(fails)" && GetLastError() == ERROR_DEV_NOT_EXIST);
    HANDLE port = CreateFileW(L"CAN3:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    CHILD_REQUIRE(port == INVALID_HANDLE_VALUE && GetLastError() == ERROR_DEV_NOT_EXIST);
    // Two boards take devices 1 to 4, which leaves 5 to the virtual bus.
    CHILD_REQUIRE(telmira_can_mapping_origin(5) == TELMIRA_CAN_VIRTUAL_BUS && MappingOf(5).empty());
    CHILD_REQUIRE(telmira_can_mapping_origin(9) == -1 && GetLastError() == ERROR_INVALID_PARAMETER);
    // A mapping made by the program replaces the board's, so this has to come after the checks
    // that device 2 is still can1.
    CHILD_REQUIRE(telmira_can_map_device(2, "vcan7") == 0);
    CHILD_REQUIRE(telmira_can_mapping_origin(2) == TELMIRA_CAN_BY_PROGRAM && MappingOf(2) == "vcan7");
    // Device 1 is where the two runs differ: the board gives can0, and the setting puts vcan5 in
    // its place.
    if (setting == nullptr) {
        CHILD_REQUIRE(telmira_can_mapping_origin(1) == TELMIRA_CAN_BY_BOARD && MappingOf(1) == "can0");
    } else {
        CHILD_REQUIRE(telmira_can_mapping_origin(1) == TELMIRA_CAN_BY_SETTING && MappingOf(1) == "vcan5");
    }
    return 0;
}

// Each setting gets a new child, because the mapping is taken once per process; the variables set
// there do not reach the next round.
TEST(BoardMapping, PublicCallsSayWhichMappingIsInForce) {
    PciTree tree;
    AddBoard(tree, {{0, 3, 0}, TwoChannels("can0", "can1")});
    AddBoard(tree, {{0, 9, 0}, {}});
    // The cast gives both list elements the same type, without which the loop's list would not
    // compile.
    for (const char* setting : {static_cast<const char*>(nullptr), "CAN1:=vcan5"}) {
        SCOPED_TRACE(setting ? setting : "no setting");
        // The child's work uses the tree and the setting by reference; both outlive it, as the
        // round waits for its exit status.
        ForkedChild child([&] { return MappingChild(tree.Root().string(), setting); });
        EXPECT_EQ(child.Wait(), 0);
    }
}

}  // namespace
}  // namespace telmira::test
