// SPDX-License-Identifier: MIT
// The driver's threads when the system withholds what they need: each is
// made in a child process under a limit, and must report that it did not
// start instead of throwing out of the library (std::thread's
// std::system_error ends the process) or hanging in its destructor. And
// the signals a program sends itself never reach those threads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "core/receive_queue.h"
#include "core/thread_start.h"
#include "shared_bus/node_wakeup.h"
#include "socketcan/socketcan_receiver.h"
#include "process_files.h"

namespace telmira::test {
namespace {

using platform::can::ControllerEvents;
using platform::can::NodeWaker;
using platform::can::ReceiveQueue;
using platform::can::SharedNode;
using platform::can::SocketCanReceiver;

constexpr uid_t kNobody = 65534;
constexpr auto kHangDeadline = std::chrono::seconds(20);

enum class Withheld { kNothing, kDescriptors, kThreads };

// In the child. No new descriptor at all; or, as a user other than root
// (whom the limit does not bind), no new process or thread.
bool Withhold(Withheld withheld) {
    switch (withheld) {
        case Withheld::kNothing: return true;
        case Withheld::kDescriptors: {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 0;
            return setrlimit(RLIMIT_NOFILE, &limit) == 0;
        }
        case Withheld::kThreads: {
            const rlimit none{0, 0};
            return setrlimit(RLIMIT_NPROC, &none) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                   setresuid(kNobody, kNobody, kNobody) == 0;
        }
    }
    return false;
}

// Exit codes of the child; _exit, so that nothing at exit needs a thread.
constexpr int kAsExpected = 0;
constexpr int kNotWithheld = 2;
constexpr int kWrongStart = 3;

// The child's whole life. noexcept as the library's C calls are: an
// exception out of `make` ends the child (std::terminate) rather than
// returning into the test runner.
template <typename Make>
[[noreturn]] void RunChild(Withheld withheld, bool expectStarted, Make& make) noexcept {
    if (!Withhold(withheld)) _exit(kNotWithheld);
    _exit(make() == expectStarted ? kAsExpected : kWrongStart);
}

// Runs `make` (which returns whether its thread started, having destroyed
// it) in a child under `withheld`; the child's exit code, or -1 when it was
// killed by a signal or had to be killed after the deadline.
template <typename Make>
int ExitOfChild(Withheld withheld, bool expectStarted, Make make) {
    const pid_t child = fork();
    if (child == 0) RunChild(withheld, expectStarted, make);
    if (child < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + kHangDeadline;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the child hung";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ThreadStartCase {
    const char* name;
    Withheld withheld;
    bool receiverStarts;  // the socket receiver needs no descriptor of its own
    bool wakerStarts;
};

void PrintTo(const ThreadStartCase& c, std::ostream* out) { *out << c.name; }

class ThreadStartTest : public ::testing::TestWithParam<ThreadStartCase> {
protected:
    void SetUp() override {
        if (GetParam().withheld == Withheld::kThreads && geteuid() != 0) {
            GTEST_SKIP() << "only root can run a child as another user";
        }
    }
};

// The socket and queue are made before the limit, as an open makes them
// before the receiver.
TEST_P(ThreadStartTest, SocketReceiverReportsWhetherItStarted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks in a running thread need descriptors (a
    // pipe tells them which memory is readable).
    if (GetParam().withheld == Withheld::kDescriptors) GTEST_SKIP() << "a sanitizer's thread needs descriptors";
#endif
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sockets), 0);
    auto queue = std::make_unique<ReceiveQueue>();
    auto events = std::make_unique<ControllerEvents>();
    EXPECT_EQ(ExitOfChild(GetParam().withheld, GetParam().receiverStarts,
                          [&] { return SocketCanReceiver(sockets[0], *queue, *events).Started(); }),
              kAsExpected);
    close(sockets[0]);
    close(sockets[1]);
}

TEST_P(ThreadStartTest, SharedBusWakerReportsWhetherItStarted) {
    auto node = std::make_unique<SharedNode>();
    EXPECT_EQ(ExitOfChild(GetParam().withheld, GetParam().wakerStarts,
                          [&] { return NodeWaker(*node, [] { return true; }).Started(); }),
              kAsExpected);
}

INSTANTIATE_TEST_SUITE_P(Limits, ThreadStartTest,
                         ::testing::Values(ThreadStartCase{"NothingWithheld", Withheld::kNothing, true, true},
                                           ThreadStartCase{"NoDescriptor", Withheld::kDescriptors, true, false},
                                           ThreadStartCase{"NoThread", Withheld::kThreads, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

volatile sig_atomic_t g_handlerRan = 0;

// Exit codes of the signal child: _exit, as above.
constexpr int kSignalsRead = 0;
constexpr int kNoSignalDescriptor = 4;
constexpr int kSignalNotRead = 5;
constexpr int kHandlerRan = 6;
constexpr int kThreadTakesSignals = 7;
constexpr int kCallersMaskChanged = 8;

// Valgrind keeps the kernel's signal masks to itself: it runs every thread
// with its own, and the program's only in its emulation.
bool UnderValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Whether every thread of this process but the caller blocks every signal a
// program can send (all that can be blocked, but the C library's own two,
// which it never lets a thread block, and the signals of a thread's own
// fault, which the shared bus's fault tests show unblocked), from each
// thread's SigBlk in /proc.
bool OtherThreadsBlockEverySignal() {
    bool blocked = true;
    for (pid_t task : ThreadIds()) {
        if (task == gettid()) continue;
        std::ifstream status("/proc/self/task/" + std::to_string(task) + "/status");
        uint64_t mask = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) mask = std::stoull(line.substr(7), nullptr, 16);
        }
        for (int signal = 1; signal <= 64; ++signal) {
            const bool fault =
                std::find(std::begin(platform::can::kFaultSignals), std::end(platform::can::kFaultSignals), signal) !=
                std::end(platform::can::kFaultSignals);
            const bool unblockable = signal == SIGKILL || signal == SIGSTOP || signal == 32 || signal == 33;
            if (!fault && !unblockable && (mask & (uint64_t{1} << (signal - 1))) == 0) blocked = false;
        }
    }
    return blocked;
}

// The child of the signal test. The driver's threads start while nothing
// is blocked (a program that opens its ports first); then the program
// blocks SIGTERM and SIGUSR1 to read them from a signalfd, and keeps a
// handler for SIGUSR1 that must never run. A driver thread that does not
// block them takes them: SIGTERM's default action ends the child, and the
// handler runs there.
[[noreturn]] void SignalChild(int socket) noexcept {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction handler {};
    handler.sa_handler = [](int) { g_handlerRan = 1; };
    sigaction(SIGUSR1, &handler, nullptr);
    ReceiveQueue queue;
    ControllerEvents events;
    SocketCanReceiver receiver(socket, queue, events);
    SharedNode node{};
    NodeWaker waker(node, [] { return true; });
    if (!receiver.Started() || !waker.Started()) _exit(kWrongStart);
    sigset_t mine;
    sigprocmask(SIG_BLOCK, nullptr, &mine);
    if (!sigisemptyset(&mine)) _exit(kCallersMaskChanged);
    if (!UnderValgrind() && !OtherThreadsBlockEverySignal()) _exit(kThreadTakesSignals);

    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGUSR1);
    sigprocmask(SIG_BLOCK, &wanted, nullptr);
    const int signals = signalfd(-1, &wanted, SFD_CLOEXEC);
    if (signals < 0) _exit(kNoSignalDescriptor);
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGUSR1);
    // A thread that took them would have run by now; this one reads them
    // only afterwards, so that it cannot take them first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int n = 0; n < 2; ++n) {
        pollfd wait{signals, POLLIN, 0};
        signalfd_siginfo info;
        if (poll(&wait, 1, 10000) != 1 || read(signals, &info, sizeof info) != sizeof info) _exit(kSignalNotRead);
    }
    _exit(g_handlerRan ? kHandlerRan : kSignalsRead);
}

TEST(DriverThreadSignals, SignalsReachOnlyTheProgramsOwnThreads) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sockets), 0);
    const pid_t child = fork();
    if (child == 0) SignalChild(sockets[0]);
    ASSERT_GT(child, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHangDeadline;
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(sockets[0]);
    close(sockets[1]);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status) << ", taken by a driver thread";
    EXPECT_EQ(WEXITSTATUS(status), kSignalsRead)
        << "4: no signalfd, 5: a signal not read, 6: the handler ran, 7: a driver thread does not block signals, "
           "8: the opening thread's mask was left changed";
}

}  // namespace
}  // namespace telmira::test
