// SPDX-License-Identifier: MIT
#include "virtual_bus.h"

#include <algorithm>
#include <iterator>

#include "receive_queue.h"
#include "standard_bit_rates.h"

namespace telmira::platform::can {

class VirtualBusNode final : public CanNode {
public:
    VirtualBusNode(std::shared_ptr<VirtualBus> bus, unsigned device) : bus_(std::move(bus)), device_(device) {}

    bool SetBitRate(uint32_t bitsPerSecond) override {
        if (IsStandardBitRate(bitsPerSecond)) return true;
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
        bus_->Broadcast(*this, sent);
        return true;
    }

    bool Receive(ReceivedFrame& out) override { return queue_.Pop(out); }

    uint64_t Overruns() const override { return queue_.Drops(); }

    int WaitDescriptor() override { return queue_.Descriptor(); }

    bool BusStatus(CanBusStatus& status) const override {
        status = CanBusStatus{TELMIRA_CAN_ERROR_ACTIVE, 0, 0};
        return true;
    }

    void Close() override {
        std::lock_guard lock(bus_->mutex_);
        if (bus_->nodes_[device_] == this) bus_->nodes_[device_] = nullptr;
    }

    // The bus is the child's own copy; the node stays on it, unused, until
    // the child opens the device again.
    void DropForkedCopies() override { queue_.DropForkedCopy(); }

    // With the bus locked.
    void Deliver(const ReceivedFrame& sent) {
        if (filter_.Accepts(sent.frame)) queue_.Push(sent);
    }

    ~VirtualBusNode() override { Close(); }

private:
    std::shared_ptr<VirtualBus> bus_;
    unsigned device_;
    AcceptanceFilter filter_;  // guarded by the bus's mutex
    ReceiveQueue queue_;
};

std::shared_ptr<CanNode> VirtualBus::Join(unsigned device) {
    auto node = std::make_shared<VirtualBusNode>(shared_from_this(), device);
    std::lock_guard lock(mutex_);
    nodes_[device] = node.get();
    return node;
}

void VirtualBus::Broadcast(const VirtualBusNode& sender, const ReceivedFrame& frame) {
    for (VirtualBusNode* node : nodes_) {
        if (node != nullptr && node != &sender) node->Deliver(frame);
    }
}

}  // namespace telmira::platform::can
