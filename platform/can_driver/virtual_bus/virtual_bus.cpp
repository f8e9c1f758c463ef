// SPDX-License-Identifier: MIT
#include "virtual_bus.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "core/bus_acknowledgement.h"
#include "core/receive_queue.h"
#include "core/standard_bit_rates.h"

namespace telmira::platform::can {

class VirtualBusNode final : public CanNode {
public:
    VirtualBusNode(std::shared_ptr<VirtualBus> bus, unsigned device) : bus_(std::move(bus)), device_(device) {}

    bool SetBitRate(uint32_t bitsPerSecond) override {
        if (IsStandardBitRate(bitsPerSecond)) {
            std::lock_guard lock(bus_->mutex_);
            bitRate_ = bitsPerSecond;
            return true;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }

    void SetAcceptance(const AcceptanceFilter& filter) override {
        std::lock_guard lock(bus_->mutex_);
        filter_ = filter;
    }

    // The send time is every receiver's receive time.
    bool Send(const CanFrame& frame) override {
        const ReceivedFrame sent{frame, Now()};
        std::lock_guard lock(bus_->mutex_);
        // Each unheard frame adds 8 and each heard one takes 1 off: from 0, twelve unheard sends
        // in a row give 96 (error-warning) and sixteen give 128, the limit.
        transmitErrors_ = TransmitErrorsAfterSend(transmitErrors_, bus_->Broadcast(*this, bitRate_, sent));
        return true;
    }

    bool Receive(ReceivedFrame& out) override { return queue_.Pop(out); }
    std::size_t Queued() const override { return queue_.Size(); }

    uint64_t Overruns() const override { return queue_.Drops(); }

    int WaitDescriptor() override { return queue_.Descriptor(); }

    bool BusStatus(CanBusStatus& status) const override {
        std::lock_guard lock(bus_->mutex_);
        status = BusStatusOf(transmitErrors_);
        return true;
    }

    void Close() override {
        std::lock_guard lock(bus_->mutex_);
        // The slot may already hold a newer node that joined as the same device; clearing it then
        // would cut that node off from the bus.
        if (bus_->nodes_[device_] == this) bus_->nodes_[device_] = nullptr;
    }

    // The bus is the child's own copy: the node leaves it, so that it does
    // not hear or acknowledge the child's frames. The child has this one
    // thread, so the bus needs no lock.
    void DropForkedCopies() override {
        queue_.DropForkedCopy();
        if (bus_->nodes_[device_] == this) bus_->nodes_[device_] = nullptr;
    }

    // With the bus locked: whether the node hears the frame, and so
    // acknowledges it.
    bool Deliver(const ReceivedFrame& sent, uint32_t senderRate) {
        if (!RatesMeet(senderRate, bitRate_)) return false;
        // A filter refusal only keeps the frame out of the queue; the node still acknowledges it,
        // since hearing depends on the rates alone.
        if (filter_.Accepts(sent.frame)) queue_.Push(sent);
        return true;
    }

    // Close locks the bus's mutex, which is not recursive, so the last reference to a node must
    // not be dropped while that mutex is held.
    ~VirtualBusNode() override { Close(); }

private:
    std::shared_ptr<VirtualBus> bus_;
    unsigned device_;
    AcceptanceFilter filter_;  // guarded by the bus's mutex, as the two below
    uint32_t bitRate_ = kBitRateNeverSet;
    uint32_t transmitErrors_ = 0;
    ReceiveQueue queue_;
};

std::shared_ptr<CanNode> VirtualBus::Join(unsigned device) {
    auto node = std::make_shared<VirtualBusNode>(shared_from_this(), device);
    std::lock_guard lock(mutex_);
    nodes_[device] = node.get();
    return node;
}

void VirtualBus::FreeLockInForkedChild() { std::construct_at(&mutex_); }

bool VirtualBus::Broadcast(const VirtualBusNode& sender, uint32_t senderRate, const ReceivedFrame& frame) {
    bool acknowledged = false;
    for (VirtualBusNode* node : nodes_) {
        // Deliver stands first because || stops at a true left side: the other way round, the
        // nodes after the first to acknowledge would never get the frame.
        if (node != nullptr && node != &sender) acknowledged = node->Deliver(frame, senderRate) || acknowledged;
    }
    return acknowledged;
}

}  // namespace telmira::platform::can
