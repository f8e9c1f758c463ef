/*
 * Passes frames between the open ports of one process in memory. A send takes the bus's mutex and
 * walks the node table; each other port whose filter accepts the frame stores it in its own ring,
 * where a later receive finds it. The one mutex guards the table and every port's filter, ring and
 * drop count, so Broadcast and Deliver rely on the caller's lock. Ports share ownership of the
 * bus, while the table holds plain pointers that Close must clear before a port is gone.
 */
#include "virtual_bus.h"

#include "frame_ring.h"
#include "standard_bit_rates.h"

namespace telmira::platform::can {

class VirtualBusPort final : public CanPort {
public:
    VirtualBusPort(std::shared_ptr<VirtualBus> bus, unsigned device) : bus_(std::move(bus)), device_(device) {}

    bool SetBitRate(uint32_t bitsPerSecond) override {
        if (IsStandardBitRate(bitsPerSecond)) return true;
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }

    void SetAcceptance(const AcceptanceFilter& filter) override {
        std::lock_guard lock(bus_->mutex_);
        filter_ = filter;
    }

    bool Send(const CanFrame& frame) override {
        std::lock_guard lock(bus_->mutex_);
        bus_->Broadcast(*this, frame);
        return true;
    }

    bool Receive(ReceivedFrame& out) override {
        std::lock_guard lock(bus_->mutex_);
        if (queue_.Pop(out.frame)) return true;
        SetLastError(ERROR_NO_DATA);
        return false;
    }

    uint64_t Overruns() const override {
        std::lock_guard lock(bus_->mutex_);
        return overruns_;
    }

    int WaitDescriptor() const override {
        SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }

    bool BusStatus(struct telmira_can_bus_status& status) const override {
        status = {TELMIRA_CAN_ERROR_ACTIVE, 0, 0};
        return true;
    }

    void Close() override {
        std::lock_guard lock(bus_->mutex_);
        // A later open of the same device overwrites this slot, so an older port that closes must
        // leave the newer one's entry alone.
        if (bus_->nodes_[device_] == this) bus_->nodes_[device_] = nullptr;
    }

    // With the bus locked.
    void Deliver(const CanFrame& frame) {
        // Filtered first, so a refused frame takes no room and never counts as an overrun.
        if (!filter_.Accepts(frame)) return;
        if (!queue_.Push(frame)) ++overruns_;
    }

    ~VirtualBusPort() override { Close(); }

private:
    std::shared_ptr<VirtualBus> bus_;
    unsigned device_;
    // Guarded by the bus's mutex.
    AcceptanceFilter filter_;
    FrameRing<kReceiveQueueFrames> queue_;
    uint64_t overruns_ = 0;
};

std::shared_ptr<CanPort> VirtualBus::OpenPort(unsigned device) {
    auto port = std::make_shared<VirtualBusPort>(shared_from_this(), device);
    std::lock_guard lock(mutex_);
    nodes_[device] = port.get();
    return port;
}

void VirtualBus::Broadcast(const VirtualBusPort& sender, const CanFrame& frame) {
    for (VirtualBusPort* node : nodes_) {
        if (node != nullptr && node != &sender) node->Deliver(frame);
    }
}

}  // namespace telmira::platform::can
