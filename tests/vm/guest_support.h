// SPDX-License-Identifier: MIT
// What the guest tests share: frames as records and as can-utils write them,
// running commands, waiting for frames, and a fixture that closes every port.
#pragma once

#include <gtest/gtest.h>
#include <libsocketcan.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "can_api.h"
#include "record_checks.h"
#include "telmira_platform/win32.h"

namespace telmira::test {

inline std::string g_self;  // this program's path, for the other processes

// The data length and dlc are independent: dlc goes into the record as given, and data must not be
// longer than message.Data.
inline CAN_Message Message(uint8_t mode, uint32_t id, uint8_t rtr, uint8_t dlc, std::vector<uint8_t> data) {
    CAN_Message message = {};
    message.Mode = mode;
    message.RTR = rtr;
    message.ID = id;
    message.DLC = dlc;
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) std::memcpy(message.Data, data.data(), data.size());
    return message;
}

struct Command {
    // The command's exit status, or -1 if it could not be started or did not exit normally.
    int status;
    std::string output;
};

// Blocks until the command's standard output ends and it exits. Standard error is captured only if
// the command itself redirects it, as Cansend does with 2>&1.
inline Command RunCommand(const std::string& command) {
    Command result{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A failed assertion returns from this helper only; the calling test records the failure and runs
// on.
inline void Cansend(const std::string& interface, const std::string& frame) {
    const Command sent = RunCommand("cansend " + interface + " " + frame + " 2>&1");
    ASSERT_EQ(sent.status, 0) << frame << ": " << sent.output;
}

// The next frame on the port within a second; nothing if none comes.
inline std::optional<CAN_Message> ReceiveWithin(uint8_t port,
                                                std::chrono::milliseconds wait = std::chrono::seconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The port is read before the deadline is checked, so even a zero wait makes one attempt.
    do {
        CAN_Message message;
        if (CAN_ReceiveMsg(0, port, &message) == CAN_OK) return message;
        // Any other error fails the test, but polling still goes on until the deadline.
        EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Receivers the kernel holds for the interface, from /proc/net/can/rcvlist_all.
inline int Listeners(const std::string& interface) {
    std::ifstream list("/proc/net/can/rcvlist_all");
    // Whitespace is required on both sides of the name, so "can0" matches neither "vcan0" nor
    // "can01".
    const std::regex entry("^\\s+" + interface + "\\s");
    int count = 0;
    for (std::string line; std::getline(list, line);) count += std::regex_search(line, entry);
    return count;
}

// candump of `frames` frames on vcan0, listening before the constructor returns.
class Candump {
public:
    explicit Candump(unsigned frames) {
        // Counted before candump starts, so that a changed count shows its socket is registered;
        // frames sent earlier would be missing from its output.
        const int before = Listeners("vcan0");
        // The timeout ends candump when too few frames arrive, so Frames() reaches end of file
        // instead of blocking for good.
        pipe_ = popen(("timeout 20 candump -L -n " + std::to_string(frames) + " vcan0").c_str(), "r");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Listeners("vcan0") == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Candump() {
        if (pipe_ != nullptr) pclose(pipe_);
    }

    // The frames candump printed, without its time stamps and interface: "123#DEADBEEF".
    std::vector<std::string> Frames() {
        // Reads the pipe to its end, so a second call finds nothing more.
        std::vector<std::string> frames;
        char line[256];
        while (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) {
            std::string text(line);
            // Keeps what follows the last space; without a space, npos + 1 wraps to 0 and the
            // whole line stays.
            text = text.substr(text.rfind(' ') + 1);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            frames.push_back(text);
        }
        return frames;
    }

private:
    FILE* pipe_ = nullptr;
};

class SocketCanTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs after failed assertions too, and expects CAN_OK also for ports the test never
        // opened.
        for (uint8_t port = 1; port <= 8; ++port) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    }

    // The all-ones mask compares no identifier bits, so the ports accept every frame. A failure
    // leaves the ports already opened to TearDown.
    static void Open(std::initializer_list<uint8_t> ports, uint8_t baudCode = CAN_BAUD_500K) {
        for (uint8_t port : ports) {
            ASSERT_EQ(CAN_Init(0, port), CAN_OK) << "CAN" << int{port} << ": last error " << GetLastError();
            ASSERT_EQ(CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, baudCode), CAN_OK)
                << "CAN" << int{port} << ": last error " << GetLastError();
        }
    }

    static void Send(uint8_t port, const CAN_Message& message) {
        ASSERT_EQ(CAN_SendMsg(0, port, &message), CAN_OK) << "last error " << GetLastError();
    }
};

inline uint32_t KernelBitRate(const char* interface) {
    can_bittiming timing = {};
    // 0 stands for a failed query, so a comparison with a real rate fails.
    return can_get_bittiming(interface, &timing) == 0 ? timing.bitrate : 0;
}

inline bool IsUp(const char* interface) {
    std::ifstream flags(std::string("/sys/class/net/") + interface + "/flags");
    unsigned value = 0;
    flags >> std::hex >> value;
    // Bit 0 is IFF_UP: 0x1003 gives true, 0x1002 false. An interface that does not exist leaves
    // value at 0, hence false.
    return value & 1;
}

}  // namespace telmira::test
