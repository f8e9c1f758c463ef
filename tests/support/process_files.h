/* SPDX-License-Identifier: MIT */
// What this process holds open or mapped, and the threads it runs, as /proc
// shows them: for tests that a process holds nothing of a file or socket, or
// the file it should, and for tests of the driver's own threads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace telmira::test {

// This process's descriptors for which `matches(status)` holds, by what
// /proc/self/fd leads to.
template <typename Matches>
int DescriptorsWhere(Matches matches) {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat status;
        if (stat(entry.path().c_str(), &status) == 0 && matches(status)) ++found;
    }
    return found;
}

// Whether this process maps the file of inode `inode` (/proc/self/maps).
inline bool MapsInode(ino_t inode) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device;
        ino_t mapped = 0;
        fields >> range >> permissions >> offset >> device >> mapped;
        if (mapped == inode) return true;
    }
    return false;
}

// The kernel's ids of this process's threads (/proc/self/task).
inline std::set<pid_t> ThreadIds() {
    std::set<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        threads.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    }
    return threads;
}

}  // namespace telmira::test
