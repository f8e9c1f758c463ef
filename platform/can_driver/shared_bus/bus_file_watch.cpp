// SPDX-License-Identifier: MIT
#include "bus_file_watch.h"

#include <sys/stat.h>

#include "bus_fault_guard.h"
#include "quoted_setting.h"

namespace telmira::platform::can {
namespace {

constexpr int64_t kBusSize = sizeof(SharedBusMemory);

}  // namespace

BusFileWatch::BusFileWatch(const SharedBusFile& file, std::string path)
    : fd_(file.Descriptor()), header_(file.Memory().header), path_(std::move(path)), guard_(GuardOf(&file.Memory())) {
    struct stat status;
    if (fstat(fd_, &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
}

bool BusFileWatch::Intact() const {
    return seen_.load(std::memory_order_acquire) == Seen::kNothing && LostAtSize(guard_) < 0;
}

// The first change seen is the one reported.
void BusFileWatch::Note(Seen seen, int64_t size) {
    if (seen_.load() != Seen::kNothing) return;
    size_.store(size);
    Seen nothing = Seen::kNothing;
    seen_.compare_exchange_strong(nothing, seen, std::memory_order_release);
}

// The path is looked at without following a link: a link put in the
// file's place is another file, as the open would have refused it. A file
// renamed over the bus's is another file, not a removal.
bool BusFileWatch::Check() {
    struct stat file;
    struct stat named;
    if (fstat(fd_, &file) != 0) return Intact();
    if (file.st_size != kBusSize) {
        Note(file.st_size < kBusSize ? Seen::kShrunk : Seen::kGrown, file.st_size);
    } else if (lstat(path_.c_str(), &named) != 0) {
        Note(Seen::kRemoved, file.st_size);
    } else if (named.st_dev != device_ || named.st_ino != inode_) {
        Note(Seen::kReplaced, file.st_size);
    }
    return Intact();
}

// Pages the file lost read as zeros, which is no bus either: a shrink, seen
// by the fault guard even while these reads fault, is the change to report.
bool BusFileWatch::Holds(const SharedNode& node) {
    const bool holds = IsCurrentBus(header_) && node.state.load() == kNodeOpen;
    if (!holds && LostAtSize(guard_) < 0) Note(Seen::kCleared, kBusSize);
    return Intact();
}

// A fault found pages gone when no check had seen a change yet.
std::string BusFileWatch::Change() const {
    Seen seen = seen_.load(std::memory_order_acquire);
    int64_t size = size_.load();
    if (seen == Seen::kNothing) {
        seen = Seen::kShrunk;
        size = LostAtSize(guard_);
    }
    const std::string file = QuotedSetting(path_);
    switch (seen) {
        case Seen::kGrown: return file + " grew to " + std::to_string(size) + " bytes";
        case Seen::kRemoved: return file + " was removed";
        case Seen::kReplaced: return file + " is another file now";
        case Seen::kCleared: return file + " no longer holds the device's node";
        default: return file + " shrank to " + std::to_string(size) + " bytes";
    }
}

}  // namespace telmira::platform::can
