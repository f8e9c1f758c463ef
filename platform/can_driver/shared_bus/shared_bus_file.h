// SPDX-License-Identifier: MIT
// The file that holds a shared bus: found by the bus's name, created on the
// first open, and checked on every open so that a stale or foreign file is
// refused, never trusted. The last node to leave removes it (shared_bus.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shared_bus_layout.h"
#include "telmira_platform/win32.h"

namespace telmira::platform::can {

// Where the buses' files go: the start of each path, to which the bus's
// name is added, and why XDG_RUNTIME_DIR was passed over (empty when it was
// taken or not set).
struct SharedBusFolder {
    std::string prefix;
    std::string problem;
};

// "$XDG_RUNTIME_DIR/telmira-can-" as the base directory rules have it: an
// absolute path to a folder of this user that is closed to others; else
// "/dev/shm/telmira-can-UID-". `runtimeDir` is the variable, null if unset.
SharedBusFolder ChooseSharedBusFolder(const char* runtimeDir);

// The path of the bus `name` in the folder chosen from the environment; a
// runtime folder passed over is reported once a process.
std::string SharedBusPath(std::string_view name);

// Whether the header is one this version makes.
bool IsCurrentBus(const SharedBusHeader& header);

// The bus mapped into this process through a descriptor of its own, on
// which the owner of each node holds that node's byte lock, and the mapping
// its locker's (bus_lock.h).
class SharedBusFile {
public:
    SharedBusFile(int fd, SharedBusMemory* memory, uint32_t locker) : fd_(fd), memory_(memory), locker_(locker) {}
    ~SharedBusFile();
    SharedBusFile(const SharedBusFile&) = delete;
    SharedBusFile& operator=(const SharedBusFile&) = delete;

    SharedBusMemory& Memory() const { return *memory_; }
    int Descriptor() const { return fd_; }
    uint32_t Locker() const { return locker_; }
    // Whether this is still the file at `path` (the same device and inode):
    // a bus whose last node left is removed, and a new one may take its name.
    bool IsAt(const std::string& path) const;
    // CanNode::DropForkedCopies: the child's mapping and descriptor go; the
    // parent's byte lock, held through the descriptor they share, stays.
    void DropForkedCopy();

private:
    int fd_;
    SharedBusMemory* memory_;
    uint32_t locker_;
};

struct SharedBusOpening {
    std::unique_ptr<SharedBusFile> file;  // null on failure
    DWORD error = ERROR_SUCCESS;
    std::string problem;  // why it failed, naming the file
};

// Opens the bus at `path`, creating it if there is none.
SharedBusOpening OpenSharedBusFile(const std::string& path);

}  // namespace telmira::platform::can
