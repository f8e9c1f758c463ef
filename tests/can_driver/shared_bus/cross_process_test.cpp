// SPDX-License-Identifier: MIT
// The shared bus between processes: this process's CAN3: meets peer
// processes on a bus, floods in both of the ways a reader can face them, a
// peer killed mid-flood, and files under a bus's name that must be refused.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "bus_protocol.h"
#include "can_api.h"
#include "peer_process.h"
#include "private_runtime.h"
#include "shared_bus/shared_bus_layout.h"
#include "telmira_platform/can_devices.h"

namespace telmira::test {
namespace {

#ifndef TELMIRA_SHARED_FLOOD_FRAMES
#define TELMIRA_SHARED_FLOOD_FRAMES 1000000
#endif
constexpr uint64_t kFloodFrames = TELMIRA_SHARED_FLOOD_FRAMES;
constexpr uint64_t kBurst = 1000;  // well below the 4096 frames a queue holds
constexpr uint32_t kDataId = 0x100;
constexpr uint32_t kVictimId = 0x200;

class CrossProcessTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (uint8_t port : opened_) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    }

    void Open(uint8_t port) {
        ASSERT_EQ(CAN_Init(0, port), CAN_OK);
        ASSERT_EQ(CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK);
        opened_.push_back(port);
    }

    // The next frame, waiting on the port's descriptor; false on a hang.
    static bool ReceiveWaiting(uint8_t port, CAN_Message& message) {
        while (CAN_ReceiveMsg(0, port, &message) != CAN_OK) {
            if (GetLastError() != ERROR_NO_DATA) return false;
            pollfd wait{telmira_can_wait_descriptor(port), POLLIN, 0};
            if (poll(&wait, 1, kHangDeadlineMs) != 1) return false;
        }
        return true;
    }

    static void Drain(uint8_t port) {
        CAN_Message message;
        while (CAN_ReceiveMsg(0, port, &message) == CAN_OK) {
        }
    }

    // Receives `count` frames of `id` in acknowledged bursts; frames of other
    // identifiers are skipped. Returns how many came in order.
    static uint64_t ReceiveBursts(uint8_t port, uint32_t id, uint64_t count) {
        uint64_t received = 0;
        while (received < count) {
            CAN_Message message;
            if (!ReceiveWaiting(port, message)) break;
            if (message.ID != id) continue;
            if (SequenceOf(message) != received) break;
            ++received;
            if (received % kBurst == 0 || received == count) {
                const CAN_Message ack = SequenceFrame(kAckId, received);
                if (CAN_SendMsg(0, port, &ack) != CAN_OK) break;
            }
        }
        return received;
    }

    std::vector<uint8_t> opened_;
};

TEST_F(CrossProcessTest, AcknowledgedBurstsLoseNothing) {
    Open(3);
    PeerProcess sender("flood",
                       {"bursts", std::to_string(kDataId), std::to_string(kFloodFrames), std::to_string(kBurst)});
    EXPECT_EQ(ReceiveBursts(3, kDataId, kFloodFrames), kFloodFrames);
    EXPECT_EQ(telmira_can_receive_overruns(3), 0u);
    EXPECT_EQ(sender.Wait(), 0) << sender.Output();
}

// The reader may fall behind; every frame is then either received, in
// order, or counted as dropped.
TEST_F(CrossProcessTest, AtFullSpeedReceivedPlusDroppedIsSent) {
    Open(3);
    PeerProcess sender("flood", {"flood", std::to_string(kDataId), std::to_string(kFloodFrames)});
    uint64_t received = 0;
    uint64_t next = 0;
    bool ordered = true;
    for (bool ended = false;;) {
        CAN_Message message;
        while (CAN_ReceiveMsg(0, 3, &message) == CAN_OK) {
            ordered = ordered && message.ID == kDataId && SequenceOf(message) >= next;
            next = SequenceOf(message) + 1;
            ++received;
        }
        if (ended) break;
        // The sender's end is looked for between waits, so each wait is short.
        ended = sender.Ended();
        pollfd wait{telmira_can_wait_descriptor(3), POLLIN, 0};
        poll(&wait, 1, 10);
    }
    EXPECT_EQ(sender.Wait(), 0) << sender.Output();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + telmira_can_receive_overruns(3), kFloodFrames);
    std::printf("full speed: %llu received, %llu dropped\n", static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(telmira_can_receive_overruns(3)));
}

// More peers are killed than a bus has nodes, so the bus must also give the
// slots of dead nodes back.
TEST_F(CrossProcessTest, APeerKilledMidFloodHarmsNoOne) {
    constexpr unsigned kVictims = 2 * platform::can::kSharedBusNodes;
    constexpr uint64_t kAfterwards = 20 * kBurst;
    Open(4);
    for (unsigned victim = 0; victim < kVictims; ++victim) {
        PeerProcess flooder("kill", {"flood", std::to_string(kVictimId), "0"});
        CAN_Message message;
        for (unsigned frames = 0; frames < 1 + victim * 97; ++frames) {
            ASSERT_TRUE(ReceiveWaiting(4, message)) << "victim " << victim << ": " << flooder.Output();
        }
        flooder.Kill();
        EXPECT_EQ(flooder.Wait(), 128 + SIGKILL);
        Drain(4);
    }
    PeerProcess survivor("kill",
                         {"bursts", std::to_string(kDataId), std::to_string(kAfterwards), std::to_string(kBurst)});
    EXPECT_EQ(ReceiveBursts(4, kDataId, kAfterwards), kAfterwards);
    EXPECT_EQ(survivor.Wait(), 0) << survivor.Output();
}

// The way to kill every process on a bus: `: > file` mid-flood. The
// sender's send fails instead, and the reader's read.
TEST_F(CrossProcessTest, AFileEmptiedMidFloodKillsNoOne) {
    Open(3);
    PeerProcess flooder("flood", {"flood", std::to_string(kDataId), "0"});
    CAN_Message message;
    ASSERT_TRUE(ReceiveWaiting(3, message)) << flooder.Output();
    ASSERT_EQ(truncate(BusFile("flood").c_str(), 0), 0);
    EXPECT_EQ(flooder.Wait(), 1);
    EXPECT_NE(flooder.Output().find("shrank to 0 bytes: the device has left its bus"), std::string::npos)
        << flooder.Output();
    EXPECT_FALSE(ReceiveWaiting(3, message));
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    ASSERT_EQ(CAN_Reset(0, 3), CAN_OK);
    opened_.clear();
    std::filesystem::remove(BusFile("flood"));
}

// The guard takes only faults on bus files: any other goes where it would
// have gone without it, to a handler that runs once a fault.
struct FaultHandling {
    const char* handler;
    const char* fault;
    bool twoBuses;  // a second bus opened after the handler is set
    int exit;
    const char* says;
    std::size_t handlerRuns;  // of a resetting or chaining handler
};

// The sanitizers put a SIGBUS handler of their own in front of a program's;
// the peers run without it, so that a fault passed on meets the program's
// own handler or the default action.
class SanitizersLeaveSigbus {
public:
    SanitizersLeaveSigbus() {
        for (const char* variable : kVariables) {
            const char* value = std::getenv(variable);
            saved_.emplace_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            setenv(variable, (value != nullptr ? std::string(value) + ":" : "").append("handle_sigbus=0").c_str(), 1);
        }
    }
    ~SanitizersLeaveSigbus() {
        for (std::size_t index = 0; index < std::size(kVariables); ++index) {
            if (saved_[index]) {
                setenv(kVariables[index], saved_[index]->c_str(), 1);
            } else {
                unsetenv(kVariables[index]);
            }
        }
    }

private:
    static constexpr const char* kVariables[] = {"ASAN_OPTIONS", "TSAN_OPTIONS"};
    std::vector<std::optional<std::string>> saved_;
};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The peer's exit, or -1 when it had to be killed at the deadline (a hang).
int WaitOrKill(PeerProcess& peer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangDeadlineMs);
    while (!peer.Ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (peer.Ended()) return peer.Wait();
    peer.Kill();
    peer.Wait();
    return -1;
}

TEST_F(CrossProcessTest, AFaultElsewhereGoesToTheProgramsHandlerOrEndsIt) {
    const SanitizersLeaveSigbus sanitizersLeaveSigbus;
    const FaultHandling cases[] = {
        {"none", "mapping", false, 128 + SIGBUS, "send result 17 error 55\n", 0},
        {"own", "mapping", false, 0, "send result 17 error 55\nown handler ran 1 times\n", 0},
        {"none", "signal", false, 128 + SIGBUS, "send result 17 error 55\n", 0},
        {"own", "signal", false, 0, "send result 17 error 55\nown handler ran 1 times\n", 0},
        // The guard put in front again by the second bus passes on to the
        // program's handler still, never to itself.
        {"none", "signal", true, 128 + SIGBUS, "send result 17 error 55\n", 0},
        {"own", "signal", true, 0, "send result 17 error 55\nown handler ran 1 times\n", 0},
        // A handler that returns from a fault it cannot mend sees it once.
        {"resetting", "mapping", false, 128 + SIGBUS, "send result 17 error 55\n", 1},
        // One that calls the guard it replaced, which the second bus put in
        // front of it again, runs once, then the fault ends the process.
        {"chaining", "mapping", true, 128 + SIGBUS, "send result 17 error 55\n", 1},
        {"chaining", "signal", true, 128 + SIGBUS, "send result 17 error 55\n", 1},
    };
    for (const FaultHandling& c : cases) {
        const std::string bus = std::string("f-") + c.handler + "-" + c.fault[0] + (c.twoBuses ? "2" : "1");
        SCOPED_TRACE(bus);
        std::vector<std::string> arguments{"faults", c.handler, c.fault, BusFile(bus)};
        if (c.twoBuses) arguments.push_back(bus + "b");
        PeerProcess peer(bus, arguments);
        EXPECT_EQ(WaitOrKill(peer), c.exit);
        const std::string output = peer.Output();
        EXPECT_NE(output.find(c.says), std::string::npos) << output.substr(0, 1000);
        EXPECT_EQ(Count(output, "handler runs\n"), c.handlerRuns);
        EXPECT_NE(output.find(BusFile(bus) + "\" shrank to 0 bytes: the device has left its bus"), std::string::npos)
            << output.substr(0, 1000);
        std::filesystem::remove(BusFile(bus));
        std::filesystem::remove(BusFile(bus + "b"));
    }
}

// A forked child has none of its parent's bus mappings, nor their guards:
// its own mapping where the bus was meets the fault it would meet anywhere.
TEST_F(CrossProcessTest, AForkedChildsOwnMappingWhereTheBusWasIsNotGuarded) {
    const SanitizersLeaveSigbus sanitizersLeaveSigbus;
    PeerProcess peer("fork-fault", {"fork-fault", BusFile("fork-fault")});
    EXPECT_EQ(WaitOrKill(peer), 0);
    EXPECT_EQ(peer.Output(), "the child ended by signal " + std::to_string(SIGBUS) + "\n");
    std::filesystem::remove(BusFile("fork-fault"));
}

// A bus file made by a peer, then changed by `plant` before the next open.
struct PlantedFile {
    const char* name;
    std::function<void(const std::string& path)> plant;
    DWORD error;
    const char* says;
    bool needsRoot;
};

void Overwrite(const std::string& path, std::size_t offset, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::function<void(const std::string& path)> ChangeMode(mode_t mode) {
    return [mode](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), mode), 0); };
}

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST_F(CrossProcessTest, AForeignOrStaleFileIsRefusedAndLeftAsItIs) {
    const std::string garbage(sizeof(platform::can::SharedBusMemory), '\xA5');
    const PlantedFile cases[] = {
        {"owner", [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0); }, ERROR_ACCESS_DENIED,
         "belongs to user 65534", true},
        {"mode", ChangeMode(0644), ERROR_ACCESS_DENIED, "is open to other users", false},
        {"m0640", ChangeMode(0640), ERROR_ACCESS_DENIED, "is open to other users", false},
        {"m0660", ChangeMode(0660), ERROR_ACCESS_DENIED, "is open to other users", false},
        {"m0604", ChangeMode(0604), ERROR_ACCESS_DENIED, "is open to other users", false},
        {"m0606", ChangeMode(0606), ERROR_ACCESS_DENIED, "is open to other users", false},
        {"garbage", [&](const std::string& path) { Overwrite(path, 0, garbage); }, ERROR_BAD_DEVICE,
         "is not a shared bus of this version", false},
        {"version",
         [](const std::string& path) { Overwrite(path, offsetof(platform::can::SharedBusHeader, version), "\x7F"); },
         ERROR_BAD_DEVICE, "is not a shared bus of this version", false},
        // Version 1 had no bit rates or transmit errors in its nodes' slots.
        {"v1",
         [](const std::string& path) { Overwrite(path, offsetof(platform::can::SharedBusHeader, version), "\x01"); },
         ERROR_BAD_DEVICE, "is not a shared bus of this version", false},
        // Version 2 had a pthread mutex in its header; on 32-bit x86 its file
        // had this version's size.
        {"v2",
         [](const std::string& path) { Overwrite(path, offsetof(platform::can::SharedBusHeader, version), "\x02"); },
         ERROR_BAD_DEVICE, "is not a shared bus of this version", false},
        {"lockers",
         [](const std::string& path) { Overwrite(path, offsetof(platform::can::SharedBusHeader, lockers), "\x01"); },
         ERROR_BAD_DEVICE, "is not a shared bus of this version", false},
        {"short", [](const std::string& path) { std::filesystem::resize_file(path, 100); }, ERROR_BAD_DEVICE,
         "has the wrong size", false},
        {"symlink",
         [](const std::string& path) {
             std::filesystem::rename(path, path + "-target");
             std::filesystem::create_symlink(path + "-target", path);
         },
         ERROR_ACCESS_DENIED, "is a symbolic link", false},
    };
    for (const PlantedFile& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        const std::string bus = std::string("planted-") + c.name;
        PeerProcess maker(bus, {"open"});
        ASSERT_EQ(maker.Wait(), 0) << maker.Output();
        c.plant(BusFile(bus));
        const std::string before = Contents(BusFile(bus));
        PeerProcess opener(bus, {"open"});
        EXPECT_EQ(opener.Wait(), 1);
        const std::string output = opener.Output();
        EXPECT_NE(output.find("result 4 error " + std::to_string(c.error)), std::string::npos) << output;
        EXPECT_NE(output.find("\"" + BusFile(bus) + "\" " + c.says), std::string::npos) << output;
        EXPECT_EQ(Contents(BusFile(bus)), before);
    }
}

// A runtime folder whose name would drive a terminal (an escape that clears
// it), holding a folder under the bus's name: the peer's open fails, and
// reports the path quoted with the escape written out.
TEST_F(CrossProcessTest, ABusFileProblemShowsTheRuntimeFolderQuoted) {
    const std::string folder = PrivateRuntimeDir() + "/es\x1b[2Jcape";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/telmira-can-quoted").c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    PeerProcess opener("quoted", {"open"});
    setenv("XDG_RUNTIME_DIR", PrivateRuntimeDir().c_str(), 1);
    EXPECT_EQ(opener.Wait(), 1);
    const std::string output = opener.Output();
    EXPECT_NE(output.find("\"" + PrivateRuntimeDir() + "/es\\x1b[2Jcape/telmira-can-quoted\" " + std::strerror(EISDIR)),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
}

// The stranger's own runtime folder holds the owner's bus under its name
// (a hard link), so that its open meets the owner's file.
TEST_F(CrossProcessTest, AnotherUserCannotOpenTheBus) {
    constexpr uid_t kStranger = 65534;
    if (geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
    PeerProcess owner("private", {"open"});
    ASSERT_EQ(owner.Wait(), 0) << owner.Output();
    std::string strangersFolder = (std::filesystem::temp_directory_path() / "telmira-stranger-XXXXXX").string();
    ASSERT_NE(mkdtemp(strangersFolder.data()), nullptr);
    ASSERT_EQ(chown(strangersFolder.c_str(), kStranger, kStranger), 0);
    const std::string link = strangersFolder + "/telmira-can-private";
    ASSERT_EQ(::link(BusFile("private").c_str(), link.c_str()), 0);
    setenv("XDG_RUNTIME_DIR", strangersFolder.c_str(), 1);
    PeerProcess stranger("private", {"open"}, kStranger);
    setenv("XDG_RUNTIME_DIR", PrivateRuntimeDir().c_str(), 1);
    const int status = stranger.Wait();
    std::filesystem::remove_all(strangersFolder);
    // 126 and 127: that user cannot run the peer program or load its
    // libraries from where this build lies (a folder such as /root).
    if (status == 126 || status == 127) GTEST_SKIP() << "user 65534 cannot run the peer program from this build";
    EXPECT_EQ(status, 1);
    EXPECT_NE(stranger.Output().find("result 4 error " + std::to_string(ERROR_ACCESS_DENIED)), std::string::npos)
        << stranger.Output();
}

}  // namespace
}  // namespace telmira::test
