// SPDX-License-Identifier: MIT
// A node's waker on a slot of its own, with this test as the senders and the
// owner: the descriptor follows the queue whatever the order in which
// frames, drains and wakes come, and a burst asks for one wake.
#include "shared_bus/node_wakeup.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>

namespace telmira::platform::can {
namespace {

constexpr int kHangDeadlineMs = 10000;  // only a hang misses it

class NodeWakeupTest : public testing::Test {
protected:
    void SetUp() override {
        node_ = std::make_unique<SharedNode>();
        waker_ = std::make_unique<NodeWaker>(*node_, [] { return true; });
        ASSERT_TRUE(waker_->Started());
    }

    // As a sender does, with the bus locked.
    void Publish() {
        node_->written.fetch_add(1);
        WakeNodeIfSleeping(*node_);
    }

    // As the owner's read does: takes one frame, and reports the drain when
    // it took the last.
    void TakeOne() {
        const uint64_t read = node_->read.load();
        ASSERT_NE(read, node_->written.load());
        node_->read.store(read + 1);
        if (node_->read.load() == node_->written.load()) waker_->Drained();
    }

    bool Readable(int timeoutMs) const {
        pollfd wait{waker_->Descriptor(), POLLIN, 0};
        return poll(&wait, 1, timeoutMs) == 1;
    }

    // The waker's thread has asked the senders for a wake.
    bool AsksForAWake() const {
        for (int waited = 0; waited < kHangDeadlineMs; ++waited) {
            if (node_->sleeping.load() != 0) return true;
            poll(nullptr, 0, 1);
        }
        return false;
    }

    std::unique_ptr<SharedNode> node_;
    std::unique_ptr<NodeWaker> waker_;
};

TEST_F(NodeWakeupTest, AFrameMakesTheDescriptorReadableAndItsDrainEndsThat) {
    ASSERT_TRUE(AsksForAWake());
    EXPECT_FALSE(Readable(0));
    Publish();
    EXPECT_TRUE(Readable(kHangDeadlineMs));
    TakeOne();
    EXPECT_FALSE(Readable(0));
    EXPECT_NE(node_->sleeping.load(), 0u) << "the drain asks for the next wake";
    Publish();
    EXPECT_TRUE(Readable(kHangDeadlineMs)) << "the frame after a drain wakes it again";
}

// The second frame came while the descriptor was readable, so its sender
// woke nobody: the drain of the first must see it.
TEST_F(NodeWakeupTest, AFrameThatCameDuringTheReadKeepsTheDescriptorReadable) {
    ASSERT_TRUE(AsksForAWake());
    Publish();
    ASSERT_TRUE(Readable(kHangDeadlineMs));
    node_->written.fetch_add(1);  // published without a wake, as a sender finds none asked for
    const uint64_t read = node_->read.load();
    node_->read.store(read + 1);
    waker_->Drained();  // as an owner that found no more at its look
    EXPECT_TRUE(Readable(0)) << "the frame published during the read is waiting";
    TakeOne();
    EXPECT_FALSE(Readable(0));
}

// The first sender takes the request; the rest of the burst finds none.
TEST_F(NodeWakeupTest, TheFirstFrameTakesTheRequestForAWake) {
    ASSERT_TRUE(AsksForAWake());
    const uint32_t before = node_->signal.load();
    node_->written.fetch_add(1);
    WakeNodeIfSleeping(*node_);
    EXPECT_EQ(node_->sleeping.load(), 0u);
    EXPECT_EQ(node_->signal.load(), before + 1);
    WakeNodeIfSleeping(*node_);
    EXPECT_EQ(node_->signal.load(), before + 1) << "a request is taken once";
    EXPECT_TRUE(Readable(kHangDeadlineMs));
}

}  // namespace
}  // namespace telmira::platform::can
