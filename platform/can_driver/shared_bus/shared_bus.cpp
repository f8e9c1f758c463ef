// SPDX-License-Identifier: MIT
#include "shared_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "bus_file_watch.h"
#include "bus_lock.h"
#include "core/bus_acknowledgement.h"
#include "core/receive_queue.h"
#include "core/standard_bit_rates.h"
#include "node_wakeup.h"
#include "quoted_setting.h"
#include "shared_bus_file.h"
#include "slot_validation.h"
#include "telmira_platform/stream_driver.h"

namespace telmira::platform::can {
namespace {

constexpr size_t kMaxSharedBusName = 15;
constexpr uint64_t kAcceptEverything = uint64_t{0xFFFFFFFF} << 32;

bool IsSharedBusNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

uint64_t PackedFilter(const AcceptanceFilter& filter) { return filter.code | uint64_t{filter.mask} << 32; }

bool Accepts(uint64_t packed, const CanFrame& frame) {
    return AcceptanceFilterAccepts(static_cast<uint32_t>(packed), static_cast<uint32_t>(packed >> 32), frame);
}

SharedFrame SharedFrameOf(const CanFrame& frame, const timespec& sent) {
    SharedFrame shared{};
    shared.sentSeconds = sent.tv_sec;
    shared.sentNanoseconds = sent.tv_nsec;
    shared.id = frame.id;
    shared.flags = static_cast<uint8_t>((frame.extended ? kSharedExtended : 0) | (frame.remote ? kSharedRemote : 0));
    shared.dlc = frame.dlc;
    std::memcpy(shared.data, frame.data, sizeof shared.data);
    return shared;
}

// The byte of the bus file that stands for node `index`: its owner holds a
// write lock on it, which the kernel drops when the owner's process dies.
bool LockNodeByte(int fd, unsigned index, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = index;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The bus lock; a holder that died is survived (see shared_bus.h). A wait
// looks at the bus file once a period: when the file loses the lock's page,
// the holder releases the lock in zeros of its own, and a wait in the
// kernel would never end.
class BusLock {
public:
    BusLock(const SharedBusFile& file, BusFileWatch& watch) : bus_(file.Memory()) {
        const BusLockTaking taking =
            TakeBusLock(bus_.header.lock, file.Locker(), file.Descriptor(), [&watch] { return watch.Check(); });
        if (taking == BusLockTaking::kTakenFromTheDead) {
            for (SharedNode& node : bus_.nodes) WakeNode(node);
        }
        locked_ = taking != BusLockTaking::kFileChanged;
    }
    ~BusLock() {
        if (locked_) ReleaseBusLock(bus_.header.lock);
    }
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

    bool Locked() const { return locked_; }

private:
    SharedBusMemory& bus_;
    bool locked_;
};

std::string UnknownState(unsigned index, uint32_t state) {
    char text[40];
    std::snprintf(text, sizeof text, "node %u in state 0x%08" PRIx32, index, state);
    return text;
}

// With the bus locked: every node that is not free and whose owner holds no
// byte lock is freed. An open one's owner died; any other state is none a
// node has (a damaged file), and is named in the result for the report.
std::string FreeDeadNodes(SharedBusMemory& bus, int fd) {
    std::string unknown;
    for (unsigned index = 0; index < kSharedBusNodes; ++index) {
        SharedNode& node = bus.nodes[index];
        const uint32_t state = node.state.load();
        if (state == kNodeFree || !LockNodeByte(fd, index, F_WRLCK)) continue;
        if (state != kNodeOpen) unknown += (unknown.empty() ? "" : ", ") + UnknownState(index, state);
        node.state.store(kNodeFree);
        LockNodeByte(fd, index, F_UNLCK);
    }
    return unknown;
}

// With the bus locked and this file's own node freed: a bus that no node
// is open on any more is removed from its path, if it is still the file
// there. An opener takes its node with the bus locked and only then checks
// that its file is still at the path, so that it never stays on a removed
// bus while others make a new one.
void RemoveIfUnused(SharedBusMemory& bus, const SharedBusFile& file, const std::string& path) {
    FreeDeadNodes(bus, file.Descriptor());
    for (const SharedNode& node : bus.nodes) {
        if (node.state.load() == kNodeOpen) return;
    }
    if (file.IsAt(path)) unlink(path.c_str());
}

// With the bus locked: a free slot, now locked by this file; -1 if none.
int TakeFreeNode(SharedBusMemory& bus, int fd) {
    for (unsigned index = 0; index < kSharedBusNodes; ++index) {
        SharedNode& node = bus.nodes[index];
        if (node.state.load() != kNodeFree || !LockNodeByte(fd, index, F_WRLCK)) continue;
        node.read.store(node.written.load());
        node.overruns.store(0);
        node.filter.store(kAcceptEverything);
        node.bitRate.store(kBitRateNeverSet);
        node.transmitErrors.store(0);
        node.sleeping.store(0);
        node.state.store(kNodeOpen);
        return static_cast<int>(index);
    }
    return -1;
}

// With the bus locked: whether `node` hears a frame sent at `rate`, and so
// acknowledges it.
bool Hears(const SharedNode& node, uint32_t rate) {
    return node.state.load(std::memory_order_relaxed) == kNodeOpen &&
           RatesMeet(rate, node.bitRate.load(std::memory_order_relaxed));
}

// With the bus locked.
void Deliver(SharedNode& node, const SharedFrame& shared, const CanFrame& frame) {
    if (!Accepts(node.filter.load(std::memory_order_relaxed), frame)) return;
    const uint64_t written = node.written.load(std::memory_order_relaxed);
    if (written - node.read.load(std::memory_order_acquire) >= kReceiveQueueFrames) {
        node.overruns.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    node.frames[written % kReceiveQueueFrames] = shared;
    node.written.store(written + 1);
    WakeNodeIfSleeping(node);
}

class SharedBusNode final : public CanNode {
public:
    SharedBusNode(std::unique_ptr<SharedBusFile> file, std::unique_ptr<BusFileWatch> watch, std::string path,
                  unsigned index, std::string device)
        : file_(std::move(file)),
          watch_(std::move(watch)),
          path_(std::move(path)),
          device_(std::move(device)),
          bus_(file_->Memory()),
          index_(index),
          node_(bus_.nodes[index]),
          waker_(node_, [this] { return watch_->Check() && watch_->Holds(node_); }) {}

    ~SharedBusNode() override { Close(); }

    bool Started() const { return waker_.Started(); }

    bool SetBitRate(uint32_t bitsPerSecond) override {
        if (!IsStandardBitRate(bitsPerSecond)) return Fail(ERROR_INVALID_PARAMETER);
        node_.bitRate.store(bitsPerSecond);
        return true;
    }

    void SetAcceptance(const AcceptanceFilter& filter) override { node_.filter.store(PackedFilter(filter)); }

    // A send that found the file changed under it may have reached nobody.
    bool Send(const CanFrame& frame) override {
        const SharedFrame shared = SharedFrameOf(frame, Now());
        std::lock_guard closing(closeMutex_);
        if (closed_) return Fail(ERROR_INVALID_HANDLE);
        if (!watch_->Intact()) return LeftTheBus();
        {
            BusLock lock(*file_, *watch_);
            if (!lock.Locked()) return watch_->Intact() ? Fail(ERROR_GEN_FAILURE) : LeftTheBus();
            if (!watch_->Holds(node_)) return LeftTheBus();
            const uint32_t rate = node_.bitRate.load(std::memory_order_relaxed);
            bool acknowledged = false;
            for (unsigned index = 0; index < kSharedBusNodes; ++index) {
                SharedNode& node = bus_.nodes[index];
                if (index == index_ || !Hears(node, rate)) continue;
                Deliver(node, shared, frame);
                acknowledged = true;
            }
            const uint32_t errors = node_.transmitErrors.load(std::memory_order_relaxed);
            node_.transmitErrors.store(TransmitErrorsAfterSend(errors, acknowledged), std::memory_order_relaxed);
        }
        return watch_->Intact() || LeftTheBus();
    }

    // Each pass takes one slot or mends the counts, and damaged slots are
    // passed over; a queue that a rogue writer keeps filling with them ends
    // as an empty one does.
    bool Receive(ReceivedFrame& out) override {
        if (!watch_->Holds(node_)) return LeftTheBus();
        std::lock_guard reading(readMutex_);
        for (std::size_t pass = 0; pass <= kReceiveQueueFrames; ++pass) {
            const uint64_t read = node_.read.load(std::memory_order_relaxed);
            const uint64_t written = node_.written.load(std::memory_order_acquire);
            const std::optional<uint64_t> queued = QueuedFrames(read, written);
            if (!queued) {
                Resynchronise(written);
                continue;
            }
            if (*queued == 0) {
                waker_.Drained();
                break;
            }
            const std::optional<ReceivedFrame> frame = ValidFrame(node_.frames[read % kReceiveQueueFrames]);
            node_.read.store(read + 1, std::memory_order_release);
            if (!frame) {
                discarded_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (!watch_->Intact()) return LeftTheBus();  // the copy may be of zeros
            out = *frame;
            if (*queued == 1) waker_.Drained();
            return true;
        }
        return watch_->Intact() ? Fail(ERROR_NO_DATA) : LeftTheBus();
    }

    // Counts out of range as one: the read that mends them is due.
    std::size_t Queued() const override {
        const uint64_t read = node_.read.load(std::memory_order_relaxed);
        const uint64_t written = node_.written.load(std::memory_order_acquire);
        return static_cast<std::size_t>(QueuedFrames(read, written).value_or(1));
    }

    uint64_t Overruns() const override {
        return node_.overruns.load(std::memory_order_relaxed) + discarded_.load(std::memory_order_relaxed);
    }

    int WaitDescriptor() override { return waker_.Descriptor(); }

    bool BusStatus(struct telmira_can_bus_status& status) const override {
        status = BusStatusOf(node_.transmitErrors.load(std::memory_order_relaxed));
        return true;
    }

    // The node is freed with the bus locked; the byte lock goes with the
    // file's descriptor when the node is destroyed. The last node to leave
    // removes the bus's file. A bus that is gone is left as it is: its lock
    // may never come free.
    void Close() override {
        std::lock_guard closing(closeMutex_);
        if (closed_) return;
        closed_ = true;
        if (!watch_->Intact()) return;
        BusLock lock(*file_, *watch_);
        node_.state.store(kNodeFree);
        if (lock.Locked()) RemoveIfUnused(bus_, *file_, path_);
    }

    // The slot, ring and read position stay the parent's.
    void DropForkedCopies() override {
        waker_.DropForkedCopy();
        file_->DropForkedCopy();
    }

private:
    // Counts out of range: the queue is emptied, and the frames it could
    // have held are counted as dropped.
    void Resynchronise(uint64_t written) {
        node_.read.store(written, std::memory_order_release);
        discarded_.fetch_add(kReceiveQueueFrames, std::memory_order_relaxed);
    }

    // Reported once, as a failed open is; each call after only fails.
    bool LeftTheBus() {
        if (!leftReported_.exchange(true)) {
            ReportSettingProblem(device_ + ": " + watch_->Change() +
                                 ": the device has left its bus; close it and open it again");
        }
        return Fail(ERROR_DEV_NOT_EXIST);
    }

    std::unique_ptr<SharedBusFile> file_;
    std::unique_ptr<BusFileWatch> watch_;
    std::string path_;
    std::string device_;  // as reports name it: "CAN1: (@name)"
    SharedBusMemory& bus_;
    unsigned index_;
    SharedNode& node_;
    NodeWaker waker_;
    std::mutex readMutex_;   // one reader of the ring at a time
    std::mutex closeMutex_;  // a send never races with the node's release
    bool closed_ = false;
    std::atomic<uint64_t> discarded_{0};  // damaged slots and counts passed over
    std::atomic<bool> leftReported_{false};
};

}  // namespace

bool IsSharedBusName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxSharedBusName &&
           std::all_of(name.begin(), name.end(), IsSharedBusNameCharacter);
}

// A bus removed between the opening of its file and the taking of a node
// (its last node left) is left again, and the bus at the path opened anew.
std::shared_ptr<CanNode> SharedBusBackend::OpenNode() {
    const std::string path = SharedBusPath(name_);
    SharedBusOpening opening;
    std::unique_ptr<BusFileWatch> watch;
    int index = -1;
    std::string unknown;
    for (bool removed = true; removed;) {
        watch.reset();  // it names the file that the next opening replaces
        opening = OpenSharedBusFile(path);
        if (!opening.file) return failures_.Fail(opening.error, opening.problem);
        SharedBusMemory& bus = opening.file->Memory();
        watch = std::make_unique<BusFileWatch>(*opening.file, path);
        BusLock lock(*opening.file, *watch);
        if (!lock.Locked()) return failures_.Fail(ERROR_GEN_FAILURE, "the bus's lock cannot be taken");
        unknown = FreeDeadNodes(bus, opening.file->Descriptor());
        index = TakeFreeNode(bus, opening.file->Descriptor());
        removed = index >= 0 && !opening.file->IsAt(path);
        if (removed) bus.nodes[index].state.store(kNodeFree);
    }
    if (!unknown.empty()) ReportSettingProblem(device_ + ": " + QuotedSetting(path) + " had " + unknown + ": freed");
    if (index < 0)
        return failures_.Fail(ERROR_BUSY, "all " + std::to_string(kSharedBusNodes) + " nodes of the bus are open");
    auto node = std::make_shared<SharedBusNode>(std::move(opening.file), std::move(watch), path,
                                                static_cast<unsigned>(index), device_);
    if (!node->Started()) return failures_.Fail(ERROR_GEN_FAILURE, "no thread or eventfd to wait on");
    return node;
}

}  // namespace telmira::platform::can
