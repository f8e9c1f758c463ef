// SPDX-License-Identifier: MIT
// A node's waker on a slot of its own, with this test as the senders and the
// owner: the descriptor follows the queue whatever the order in which
// frames, drains and wakes come, a burst asks for one wake, and the rule
// that gathers frames under load strands none.
#include "shared_bus/node_wakeup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "process_files.h"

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

TEST(BesideItsSender, OnlyOnTheProcessorTheNodeNames) {
    const struct {
        uint32_t senderProcessor;
        int ownProcessor;
        bool beside;
    } cases[] = {
        {1, 0, true},   {4, 3, true},   {2, 0, false}, {1, 1, false}, {0, 0, false},  // a sender that named none
        {0, -1, false}, {1, -1, false},  // a processor that could not be told
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BesideItsSender(c.senderProcessor, c.ownProcessor), c.beside)
            << c.senderProcessor << " named, on " << c.ownProcessor;
    }
}

// Frames in runs of 1 to 40, some back to back and some apart, so that
// wakes gather, gather in vain and pass over: the owner, reading as each
// wake tells it, gets every one and is left with nothing readable.
TEST_F(NodeWakeupTest, FramesThatComeInRunsAndApartAreAllTaken) {
    ASSERT_TRUE(AsksForAWake());
    constexpr uint64_t kFrames = 3000;
    std::thread sender([this] {
        for (uint64_t sent = 0, run = 1; sent < kFrames; run = run % 40 + 7) {
            for (uint64_t i = 0; i < run && sent < kFrames; ++i, ++sent) Publish();
            if (run % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(run * 20));
        }
    });
    uint64_t taken = 0;
    while (taken < kFrames && Readable(kHangDeadlineMs)) {
        while (node_->read.load() != node_->written.load()) {
            TakeOne();
            ++taken;
        }
    }
    sender.join();
    EXPECT_EQ(taken, kFrames);
    EXPECT_FALSE(Readable(0));
}

// Which wakes gather, from how long ago the descriptor was last armed and
// how many frames have been published since.
TEST(WakeGathers, OnlyAWakeSoonAfterTheLastWithFewFramesSince) {
    using std::chrono::microseconds;
    const struct {
        microseconds sinceLastArm;
        uint64_t published;
        bool gathers;
    } cases[] = {
        {microseconds(0), 1, true},
        {kBusyGap - microseconds(1), kFewFrames - 1, true},
        {kBusyGap, 1, false},                   // a light stream is passed on at once
        {microseconds(10), kFewFrames, false},  // a reader slower than its wakes
        {std::chrono::seconds(5), 1, false},    // a frame after a quiet spell
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WakeGathers(c.sinceLastArm, c.published), c.gathers)
            << c.sinceLastArm.count() << " us, " << c.published << " frames";
    }
}

TEST(WakesToPassOver, DoubleAfterEachGatherInVainUpToTheMostAndNoneAfterOneThatGathered) {
    unsigned passed = 0;
    for (unsigned expected : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 64u}) {
        passed = WakesToPassOver(true, passed);
        EXPECT_EQ(passed, expected);
    }
    static_assert(kMostPassedOver == 64);
    EXPECT_EQ(WakesToPassOver(false, passed), 0u);
    EXPECT_EQ(WakesToPassOver(true, 0), 1u) << "after one that gathered, the next in vain starts again";
}

template <typename Done>
bool Eventually(Done done, int timeoutMs = kHangDeadlineMs) {
    for (int waited = 0; waited < timeoutMs; ++waited) {
        if (done()) return true;
        poll(nullptr, 0, 1);
    }
    return done();
}

// Long enough for a waker that has been woken to choose its rest, short
// of kLongestBatchRest.
constexpr int kRestChosenMs = 30;
static_assert(std::chrono::milliseconds(kRestChosenMs) < kLongestBatchRest);

std::vector<int> AllowedProcessors() {
    cpu_set_t allowed;
    std::vector<int> processors;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return processors;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        if (CPU_ISSET(processor, &allowed)) processors.push_back(processor);
    }
    return processors;
}

// The calling thread runs on `processor` only, and with `policy`.
void RunOn(int processor, int policy) {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(processor, &only);
    const sched_param unused{};
    ASSERT_EQ(sched_setaffinity(0, sizeof only, &only), 0);
    ASSERT_EQ(sched_setscheduler(0, policy, &unused), 0);
}

// As a sender does, from the calling thread's processor.
void Publish(SharedNode& node) {
    node.written.fetch_add(1);
    WakeNodeIfSleeping(node);
}

// A waker started on a thread of its own that runs on one processor with
// a policy, as its owner: the thread, and so the waker it starts, keeps
// them, and `body` runs there too.
class PinnedWaker {
public:
    template <typename Body>
    static void Run(int processor, int policy, Body body) {
        std::thread owner([&] {
            RunOn(processor, policy);
            if (testing::Test::HasFatalFailure()) return;
            PinnedWaker waker;
            ASSERT_NE(waker.thread_, 0) << "the waker's thread";
            ASSERT_TRUE(Eventually([&] { return waker.node_->sleeping.load() != 0; }));
            body(waker);
        });
        owner.join();
    }

    SharedNode& node() { return *node_; }
    int Policy() const { return sched_getscheduler(thread_); }
    bool Readable() const {
        pollfd wait{waker_->Descriptor(), POLLIN, 0};
        return poll(&wait, 1, kHangDeadlineMs) == 1;
    }

private:
    PinnedWaker() : node_(std::make_unique<SharedNode>()) {
        const std::set<pid_t> before = test::ThreadIds();
        waker_ = std::make_unique<NodeWaker>(*node_, [] { return true; });
        std::set<pid_t> started;
        for (pid_t thread : test::ThreadIds()) {
            if (!before.contains(thread)) started.insert(thread);
        }
        if (started.size() == 1) thread_ = *started.begin();
    }

    std::unique_ptr<SharedNode> node_;
    std::unique_ptr<NodeWaker> waker_;
    pid_t thread_ = 0;
};

TEST(WakerRest, AfterAWakeBesideItsSenderAsABatchThreadThenAfterAQuietSpellOrdinaryAgain) {
    PinnedWaker::Run(AllowedProcessors().front(), SCHED_OTHER, [](PinnedWaker& waker) {
        EXPECT_EQ(waker.Policy(), SCHED_OTHER);
        Publish(waker.node());
        ASSERT_TRUE(waker.Readable());
        EXPECT_TRUE(Eventually([&] { return waker.Policy() == SCHED_BATCH; }));
        EXPECT_TRUE(Eventually([&] { return waker.Policy() == SCHED_OTHER; }))
            << "no wake for longer than a batch rest";
    });
}

TEST(WakerRest, AfterAWakeFromAnotherProcessorOrdinary) {
    const std::vector<int> processors = AllowedProcessors();
    if (processors.size() < 2) GTEST_SKIP() << "one processor only";
    PinnedWaker::Run(processors[0], SCHED_OTHER, [&](PinnedWaker& waker) {
        std::thread sender([&] {
            RunOn(processors[1], SCHED_OTHER);
            Publish(waker.node());
        });
        sender.join();
        ASSERT_TRUE(waker.Readable());
        EXPECT_FALSE(Eventually([&] { return waker.Policy() != SCHED_OTHER; }, kRestChosenMs));
    });
}

TEST(WakerRest, AProgramsIdlePolicyIsKeptBesideItsSender) {
    PinnedWaker::Run(AllowedProcessors().front(), SCHED_IDLE, [](PinnedWaker& waker) {
        EXPECT_EQ(waker.Policy(), SCHED_IDLE);
        Publish(waker.node());
        ASSERT_TRUE(waker.Readable());
        EXPECT_FALSE(Eventually([&] { return waker.Policy() != SCHED_IDLE; }, kRestChosenMs));
    });
}

TEST(WakeNodeIfSleeping, NamesTheSendersProcessor) {
    for (int processor : AllowedProcessors()) {
        std::thread sender([processor] {
            RunOn(processor, SCHED_OTHER);
            SharedNode node{};
            node.sleeping.store(1);
            Publish(node);
            EXPECT_EQ(node.senderProcessor.load(), static_cast<uint32_t>(processor) + 1);
        });
        sender.join();
    }
}

}  // namespace
}  // namespace telmira::platform::can
