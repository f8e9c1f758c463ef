// SPDX-License-Identifier: MIT
// The peer program run as a process of its own, on a shared bus of the
// test's private runtime folder.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace telmira::test {

class PeerProcess {
public:
    // Runs bus_peer with `arguments`, its CAN1: mapped to the bus `bus`;
    // as user `uid` when given (root only).
    PeerProcess(const std::string& bus, const std::vector<std::string>& arguments,
                std::optional<uid_t> uid = std::nullopt);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The exit code, or 128 + the signal that ended it.
    int Wait();
    // True once it has ended; its code is then Wait()'s.
    bool Ended();
    void Kill();
    // What it wrote to standard output and error, once it has ended.
    std::string Output() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string outputFile_;
};

}  // namespace telmira::test
