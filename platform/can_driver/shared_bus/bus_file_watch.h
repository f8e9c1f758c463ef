// SPDX-License-Identifier: MIT
// Whether a node's bus file is still the bus the node joined: the file at
// its path, of a bus's size, with every page of its mapping. A file that
// shrinks is seen at once by the fault guard (bus_fault_guard.h) when a lost
// page is touched, and by Check() otherwise; one that grows, is removed or
// has another file put at its path harms no access, so only Check() sees
// it. Any of them leaves the node on a bus that new nodes can no longer
// join, so it must not go on as if nothing had happened.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "shared_bus_file.h"

namespace telmira::platform::can {

class BusFileWatch {
public:
    BusFileWatch(const SharedBusFile& file, std::string path);

    // No system call: false once a fault or a check found the file changed.
    bool Intact() const;
    // Looks at the file and at its path (two system calls).
    bool Check();
    // No system call: whether the bus still reads as one and holds `node`
    // open. A file emptied and given its size back at once keeps the size
    // and inode that Check() looks at, but not its contents.
    bool Holds(const SharedNode& node);
    // What happened to the file, naming it; for the report.
    std::string Change() const;

private:
    enum class Seen : uint32_t { kNothing, kShrunk, kGrown, kRemoved, kReplaced, kCleared };

    void Note(Seen seen, int64_t size);

    int fd_;
    const SharedBusHeader& header_;
    std::string path_;
    int guard_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::atomic<Seen> seen_{Seen::kNothing};
    std::atomic<int64_t> size_{0};
};

}  // namespace telmira::platform::can
