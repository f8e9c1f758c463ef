/* SPDX-License-Identifier: MIT */
// What this process holds open or mapped, as /proc shows it: for tests that
// a process holds nothing of a file or socket, or the file it should.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

}  // namespace telmira::test
