// SPDX-License-Identifier: MIT
// The bus lock on a word of a file that threads and processes map, each
// through a descriptor of its own as a bus's nodes do: it excludes, it is
// taken over from a holder that died and never from one that lives, even
// stopped, and a wait ends when the bus file changes.
#include "shared_bus/bus_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bus_protocol.h"

namespace telmira::test {
namespace {

using platform::can::BusLockTaking;
using platform::can::kBusLockCheckPeriod;
using platform::can::ReleaseBusLock;
using platform::can::TakeBusLock;
using platform::can::TakeLocker;

constexpr auto kIntact = [] { return true; };

// What the lockers share: the lock's word and a count that only the
// lock keeps whole.
struct SharedPage {
    std::atomic<uint32_t> word;
    std::atomic<uint64_t> count;
};

// One locker: the file opened anew (a description of its own) and its locker byte taken.
struct Locker {
    explicit Locker(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CLOEXEC)), locker(TakeLocker(fd)) {}
    ~Locker() { close(fd); }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

    BusLockTaking Take(SharedPage& page) const { return TakeBusLock(page.word, locker, fd, kIntact); }

    int fd;
    uint32_t locker;
};

class BusLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/telmira-bus-lock-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path_ = name;
        ASSERT_EQ(ftruncate(fd, kPage), 0);
        void* mapped = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        ASSERT_NE(mapped, MAP_FAILED);
        page_ = static_cast<SharedPage*>(mapped);
    }
    void TearDown() override {
        for (pid_t child : children_) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (page_ != nullptr) munmap(page_, kPage);
        unlink(path_.c_str());
    }

    // A process that takes the lock through a locker of its own, says so on
    // the pipe, and holds it until it reads a byte from the pipe back.
    pid_t StartHolder() {
        int toParent[2];
        int toChild[2];
        EXPECT_EQ(pipe(toParent), 0);
        EXPECT_EQ(pipe(toChild), 0);
        const pid_t child = fork();
        if (child == 0) {
            Locker own(path_);
            const bool taken = own.locker != 0 && own.Take(*page_) == BusLockTaking::kTaken;
            char byte = taken ? 'y' : 'n';
            if (write(toParent[1], &byte, 1) != 1 || !taken) _exit(1);
            if (read(toChild[0], &byte, 1) != 1) _exit(1);
            ReleaseBusLock(page_->word);
            _exit(0);
        }
        children_.push_back(child);
        close(toParent[1]);
        close(toChild[0]);
        char byte = 0;
        EXPECT_EQ(read(toParent[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y');
        close(toParent[0]);
        releaser_ = toChild[1];
        return child;
    }

    void LetHolderGo() {
        const char byte = 'x';
        EXPECT_EQ(write(releaser_, &byte, 1), 1);
        close(releaser_);
    }

    // Takes the lock on a thread of its own: the result, or a hang.
    std::future<BusLockTaking> TakeAside(const Locker& locker) {
        return std::async(std::launch::async, [this, &locker] { return locker.Take(*page_); });
    }

    static constexpr off_t kPage = 4096;
    std::string path_;
    SharedPage* page_ = nullptr;
    std::vector<pid_t> children_;
    int releaser_ = -1;
};

constexpr auto kHang = std::chrono::milliseconds(kHangDeadlineMs);

TEST_F(BusLockTest, ThreadsAndProcessesTakeItOneAtATime) {
    constexpr int kRounds = 200000;
    constexpr int kProcesses = 2;
    constexpr int kThreads = 2;
    const auto countUnderLock = [this] {
        Locker own(path_);
        for (int round = 0; round < kRounds; ++round) {
            if (own.Take(*page_) != BusLockTaking::kTaken) return false;
            // Not an increment: two holders at once would lose counts.
            page_->count.store(page_->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            ReleaseBusLock(page_->word);
        }
        return true;
    };
    for (int process = 0; process < kProcesses; ++process) {
        const pid_t child = fork();
        if (child == 0) _exit(countUnderLock() ? 0 : 1);
        children_.push_back(child);
    }
    std::vector<std::future<bool>> threads;
    for (int thread = 0; thread < kThreads; ++thread) threads.push_back(std::async(std::launch::async, countUnderLock));
    for (auto& thread : threads) {
        ASSERT_EQ(thread.wait_for(kHang), std::future_status::ready);
        EXPECT_TRUE(thread.get());
    }
    for (pid_t child : children_) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    children_.clear();
    EXPECT_EQ(page_->count.load(), uint64_t{kRounds} * (kProcesses + kThreads));
    EXPECT_EQ(platform::can::LockHolder(page_->word.load()), 0u);
}

// Killed before anyone waits, and while one waits asleep.
TEST_F(BusLockTest, AHolderThatDiedIsTakenOverAndTheTakerIsToldSo) {
    for (const bool waitingFirst : {false, true}) {
        SCOPED_TRACE(waitingFirst ? "killed while a taker waits" : "killed before");
        const pid_t holder = StartHolder();
        Locker own(path_);
        std::future<BusLockTaking> taking;
        if (waitingFirst) {
            taking = TakeAside(own);
            std::this_thread::sleep_for(kBusLockCheckPeriod / 2);  // asleep by then, as a rule
        }
        kill(holder, SIGKILL);
        ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
        children_.clear();
        close(releaser_);
        if (!waitingFirst) taking = TakeAside(own);
        ASSERT_EQ(taking.wait_for(kHang), std::future_status::ready) << "the dead holder blocks the lock";
        EXPECT_EQ(taking.get(), BusLockTaking::kTakenFromTheDead);
        EXPECT_EQ(platform::can::LockHolder(page_->word.load()), own.locker);
        ReleaseBusLock(page_->word);
    }
}

// Also stopped, as a debugger stops it: it still has its locker.
TEST_F(BusLockTest, ALiveHolderIsWaitedForAndItsReleaseEndsTheWait) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        const pid_t holder = StartHolder();
        if (stopped) kill(holder, SIGSTOP);
        Locker own(path_);
        std::future<BusLockTaking> taking = TakeAside(own);
        EXPECT_EQ(taking.wait_for(kBusLockCheckPeriod * 3), std::future_status::timeout)
            << "taken from a holder that lives";
        if (stopped) kill(holder, SIGCONT);
        LetHolderGo();
        ASSERT_EQ(taking.wait_for(kHang), std::future_status::ready);
        EXPECT_EQ(taking.get(), BusLockTaking::kTaken);
        ReleaseBusLock(page_->word);
        int status = 0;
        ASSERT_EQ(waitpid(holder, &status, 0), holder);
        children_.clear();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// A process that had this locker died holding the lock: nothing to wait
// for, so the taker never sleeps, and marks nobody as asleep on the word.
TEST_F(BusLockTest, AWordThatNamesTheTakersOwnLockerIsTakenAtOnce) {
    Locker own(path_);
    page_->word.store(platform::can::TakenLockWord(0, own.locker));
    std::future<BusLockTaking> taking = TakeAside(own);
    ASSERT_EQ(taking.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(taking.get(), BusLockTaking::kTakenFromTheDead);
    EXPECT_EQ(page_->word.load() & platform::can::kLockWaiters, 0u) << "the taker slept";
    EXPECT_EQ(platform::can::LockHolder(page_->word.load()), own.locker);
}

TEST_F(BusLockTest, AWaitEndsWhenTheFileChanged) {
    StartHolder();
    Locker own(path_);
    std::atomic<int> checks{0};
    const auto changedOnSecondCheck = [&checks] { return checks.fetch_add(1) == 0; };
    std::future<BusLockTaking> taking = std::async(
        std::launch::async, [&] { return TakeBusLock(page_->word, own.locker, own.fd, changedOnSecondCheck); });
    ASSERT_EQ(taking.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(taking.get(), BusLockTaking::kFileChanged);
    EXPECT_EQ(checks.load(), 2);
    LetHolderGo();
}

TEST_F(BusLockTest, EachDescriptionHasALockerOfItsOwnAndAClosedOnesIsTakenAgain) {
    auto first = std::make_unique<Locker>(path_);
    const Locker second(path_);
    EXPECT_EQ(first->locker, 1u);
    EXPECT_EQ(second.locker, 2u);
    first.reset();
    const Locker third(path_);
    EXPECT_EQ(third.locker, 1u);
}

}  // namespace
}  // namespace telmira::test
