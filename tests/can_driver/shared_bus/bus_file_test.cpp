// SPDX-License-Identifier: MIT
// A bus's file: made whole or not at all, however its maker dies, and
// removed when its last node leaves, while others open it as it goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "can_api.h"
#include "peer_process.h"
#include "private_runtime.h"
#include "shared_bus/shared_bus_layout.h"

namespace telmira::test {
namespace {

#ifndef TELMIRA_BUS_MAKERS
#define TELMIRA_BUS_MAKERS 300
#endif

using platform::can::SharedBusMemory;

bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// CAN6: and CAN7: are the nodes of the bus "twins" in this process.
TEST(BusFileTest, TheLastNodeToLeaveRemovesTheFileAndTheNextOpenMakesItAgain) {
    const std::string file = BusFile("twins");
    ASSERT_FALSE(Exists(file));
    ASSERT_EQ(CAN_Init(0, 6), CAN_OK);
    ASSERT_EQ(CAN_Init(0, 7), CAN_OK);
    ASSERT_EQ(CAN_Reset(0, 6), CAN_OK);
    EXPECT_TRUE(Exists(file)) << "one node is still open";
    ASSERT_EQ(CAN_Reset(0, 7), CAN_OK);
    EXPECT_FALSE(Exists(file));
    ASSERT_EQ(CAN_Init(0, 6), CAN_OK);
    ASSERT_EQ(CAN_Init(0, 7), CAN_OK);
    EXPECT_TRUE(Exists(file));
    CAN_Message sent = {0, 0, 0x123, 1, {0x42}};
    CAN_Message received;
    EXPECT_EQ(CAN_SendMsg(0, 6, &sent), CAN_OK);
    EXPECT_EQ(CAN_ReceiveMsg(0, 7, &received), CAN_OK);
    EXPECT_EQ(CAN_Reset(0, 6), CAN_OK);
    EXPECT_EQ(CAN_Reset(0, 7), CAN_OK);
    EXPECT_FALSE(Exists(file));
}

// A file removed by hand while in use: its nodes stay on it, the next open
// makes a new bus, and the old bus's last node leaves the new file alone.
TEST(BusFileTest, TheLastNodeOfARemovedBusLeavesTheNewOneAtItsPathAlone) {
    const std::string file = BusFile("twins");
    ASSERT_EQ(CAN_Init(0, 6), CAN_OK);
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(CAN_Init(0, 7), CAN_OK);
    ASSERT_TRUE(Exists(file));
    EXPECT_EQ(CAN_Reset(0, 6), CAN_OK);
    EXPECT_TRUE(Exists(file)) << "the new bus's node is still open";
    EXPECT_EQ(CAN_Reset(0, 7), CAN_OK);
    EXPECT_FALSE(Exists(file));
}

// A process that dies without closing leaves its file; the next node to
// leave that bus finds the dead one and removes the file.
TEST(BusFileTest, ANodeThatDiedOpenIsNoReasonToKeepTheFile) {
    const std::string file = BusFile("twins");
    ASSERT_EQ(CAN_Init(0, 6), CAN_OK);
    PeerProcess dier("twins", {"open"});
    ASSERT_EQ(dier.Wait(), 0) << dier.Output();
    ASSERT_EQ(CAN_Reset(0, 6), CAN_OK);
    EXPECT_FALSE(Exists(file));
}

// The bus empties again and again while the others open it: each opener,
// while it is open, is on the file at the bus's path, never on one removed
// or about to be replaced.
TEST(BusFileTest, OpensAndClosesAcrossProcessesNeverSplitTheBus) {
    constexpr int kPeers = 4;
    const std::string file = BusFile("split");
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int peer = 0; peer < kPeers; ++peer) {
        peers.push_back(std::make_unique<PeerProcess>("split", std::vector<std::string>{"cycle", "500", file}));
    }
    for (auto& peer : peers) EXPECT_EQ(peer->Wait(), 0) << peer->Output();
    EXPECT_FALSE(Exists(file));
}

// Whether `path` is a whole bus: its size and the header its maker writes last.
bool IsWholeBus(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint64_t magic = 0;
    in.read(reinterpret_cast<char*>(&magic), sizeof magic);
    return std::filesystem::file_size(path) == sizeof(SharedBusMemory) && magic == platform::can::kSharedBusMagic;
}

// Makers killed at moments spread over their whole run, from before their
// first open to after it, each on a bus of its own: the folder then holds
// whole buses under their names and nothing else.
TEST(BusFileTest, AMakerKilledAtAnyMomentLeavesAWholeBusOrNothing) {
    constexpr int kMakers = TELMIRA_BUS_MAKERS;
    const std::string folder = PrivateRuntimeDir() + "/makers";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    PeerProcess timed("timed", {"open"});
    const int timedExit = timed.Wait();
    const auto run = std::chrono::steady_clock::now() - start;
    for (int maker = 0; maker < kMakers; ++maker) {
        PeerProcess killed("m" + std::to_string(maker), {"open"});
        std::this_thread::sleep_for(run * maker / kMakers);
        killed.Kill();
        killed.Wait();
    }
    setenv("XDG_RUNTIME_DIR", PrivateRuntimeDir().c_str(), 1);
    ASSERT_EQ(timedExit, 0) << timed.Output();
    int whole = 0;
    std::vector<std::string> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const bool named = name.rfind("telmira-can-m", 0) == 0 && name.find('.') == std::string::npos;
        if (named && IsWholeBus(entry.path().string())) {
            ++whole;
        } else if (name != "telmira-can-timed") {
            leftovers.push_back(name);
        }
    }
    EXPECT_TRUE(leftovers.empty()) << leftovers.size() << " left behind, the first " << leftovers.front();
    std::printf("%d makers killed: %d whole buses, %zu left behind\n", kMakers, whole, leftovers.size());
}

}  // namespace
}  // namespace telmira::test
