// SPDX-License-Identifier: MIT
#include "shared_bus.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "bus_acknowledgement.h"
#include "node_wakeup.h"
#include "receive_queue.h"
#include "shared_bus_file.h"
#include "standard_bit_rates.h"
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

// Another process wrote it: the length is bounded here, whatever it holds.
ReceivedFrame ReceivedFrameOf(const SharedFrame& shared) {
    ReceivedFrame out;
    out.frame.id = shared.id;
    out.frame.extended = (shared.flags & kSharedExtended) != 0;
    out.frame.remote = (shared.flags & kSharedRemote) != 0;
    out.frame.dlc = std::min(shared.dlc, kMaxDataLength);
    std::memcpy(out.frame.data, shared.data, sizeof out.frame.data);
    out.received = {static_cast<time_t>(shared.sentSeconds), static_cast<long>(shared.sentNanoseconds)};
    return out;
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

// The bus lock; a holder that died is survived (see shared_bus.h).
class BusLock {
public:
    explicit BusLock(SharedBusMemory& bus) : bus_(bus) {
        const int result = pthread_mutex_lock(&bus.header.mutex);
        if (result == EOWNERDEAD) {
            pthread_mutex_consistent(&bus.header.mutex);
            for (SharedNode& node : bus.nodes) WakeNode(node);
        }
        locked_ = result == 0 || result == EOWNERDEAD;
    }
    ~BusLock() {
        if (locked_) pthread_mutex_unlock(&bus_.header.mutex);
    }
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

    bool Locked() const { return locked_; }

private:
    SharedBusMemory& bus_;
    bool locked_;
};

// With the bus locked: every open node whose owner holds no byte lock died.
void FreeDeadNodes(SharedBusMemory& bus, int fd) {
    for (unsigned index = 0; index < kSharedBusNodes; ++index) {
        SharedNode& node = bus.nodes[index];
        if (node.state.load() != kNodeOpen || !LockNodeByte(fd, index, F_WRLCK)) continue;
        node.state.store(kNodeFree);
        LockNodeByte(fd, index, F_UNLCK);
    }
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
    SharedBusNode(std::unique_ptr<SharedBusFile> file, unsigned index)
        : file_(std::move(file)), bus_(file_->Memory()), index_(index), node_(bus_.nodes[index]), waker_(node_) {}

    ~SharedBusNode() override { Close(); }

    bool Started() const { return waker_.Started(); }

    bool SetBitRate(uint32_t bitsPerSecond) override {
        if (!IsStandardBitRate(bitsPerSecond)) return Fail(ERROR_INVALID_PARAMETER);
        node_.bitRate.store(bitsPerSecond);
        return true;
    }

    void SetAcceptance(const AcceptanceFilter& filter) override { node_.filter.store(PackedFilter(filter)); }

    bool Send(const CanFrame& frame) override {
        const SharedFrame shared = SharedFrameOf(frame, Now());
        std::lock_guard closing(closeMutex_);
        if (closed_) return Fail(ERROR_INVALID_HANDLE);
        BusLock lock(bus_);
        if (!lock.Locked()) return Fail(ERROR_GEN_FAILURE);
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
        return true;
    }

    bool Receive(ReceivedFrame& out) override {
        std::lock_guard reading(readMutex_);
        const uint64_t read = node_.read.load(std::memory_order_relaxed);
        const uint64_t written = node_.written.load(std::memory_order_acquire);
        if (read == written) {
            waker_.Drained();
            return Fail(ERROR_NO_DATA);
        }
        out = ReceivedFrameOf(node_.frames[read % kReceiveQueueFrames]);
        node_.read.store(read + 1, std::memory_order_release);
        if (read + 1 == written) waker_.Drained();
        return true;
    }

    uint64_t Overruns() const override { return node_.overruns.load(std::memory_order_relaxed); }

    int WaitDescriptor() override { return waker_.Descriptor(); }

    bool BusStatus(struct telmira_can_bus_status& status) const override {
        status = BusStatusOf(node_.transmitErrors.load(std::memory_order_relaxed));
        return true;
    }

    // The node is freed with the bus locked; the byte lock goes with the
    // file's descriptor when the node is destroyed.
    void Close() override {
        std::lock_guard closing(closeMutex_);
        if (closed_) return;
        closed_ = true;
        BusLock lock(bus_);
        node_.state.store(kNodeFree);
    }

private:
    std::unique_ptr<SharedBusFile> file_;
    SharedBusMemory& bus_;
    unsigned index_;
    SharedNode& node_;
    NodeWaker waker_;
    std::mutex readMutex_;   // one reader of the ring at a time
    std::mutex closeMutex_;  // a send never races with the node's release
    bool closed_ = false;
};

}  // namespace

bool IsSharedBusName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxSharedBusName &&
           std::all_of(name.begin(), name.end(), IsSharedBusNameCharacter);
}

std::shared_ptr<CanNode> SharedBusBackend::OpenNode() {
    SharedBusOpening opening = OpenSharedBusFile(SharedBusPath(name_));
    if (!opening.file) return failures_.Fail(opening.error, opening.problem);
    SharedBusMemory& bus = opening.file->Memory();
    int index;
    {
        BusLock lock(bus);
        if (!lock.Locked()) return failures_.Fail(ERROR_GEN_FAILURE, "the bus's lock cannot be taken");
        FreeDeadNodes(bus, opening.file->Descriptor());
        index = TakeFreeNode(bus, opening.file->Descriptor());
    }
    if (index < 0)
        return failures_.Fail(ERROR_BUSY, "all " + std::to_string(kSharedBusNodes) + " nodes of the bus are open");
    auto node = std::make_shared<SharedBusNode>(std::move(opening.file), static_cast<unsigned>(index));
    if (!node->Started()) return failures_.Fail(ERROR_GEN_FAILURE, "no thread or eventfd to wait on");
    return node;
}

}  // namespace telmira::platform::can
