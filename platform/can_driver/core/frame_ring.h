/* SPDX-License-Identifier: MIT */
// A fixed ring of frames, the store of a device's receive queue. Never
// allocates after construction and never grows; not synchronised (its owner
// locks).
#pragma once

#include <array>
#include <cstddef>

namespace telmira::platform::can {

template <typename Frame, std::size_t Capacity>
class FrameRing {
    static_assert(Capacity != 0 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    // False, with the ring unchanged, when it is full.
    bool Push(const Frame& frame) {
        if (size_ == Capacity) return false;
        frames_[(head_ + size_) & (Capacity - 1)] = frame;
        ++size_;
        return true;
    }

    bool Empty() const { return size_ == 0; }
    std::size_t Size() const { return size_; }

    // The oldest frame; false when the ring is empty. An emptied ring starts
    // again at its first slot, so that a queue kept short stays in cache.
    bool Pop(Frame& frame) {
        if (size_ == 0) return false;
        frame = frames_[head_];
        --size_;
        head_ = size_ == 0 ? 0 : (head_ + 1) & (Capacity - 1);
        return true;
    }

private:
    std::array<Frame, Capacity> frames_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace telmira::platform::can
