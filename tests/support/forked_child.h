/* SPDX-License-Identifier: MIT */
// A forked child that does not exec: its body runs in the child and its
// result is the child's exit code, so that the test runner never goes on in
// the child. A body reports a failed step on standard error with
// CHILD_REQUIRE.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace telmira::test {

#define CHILD_REQUIRE(condition)                                                                \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "forked child, line %d: %s is false\n", __LINE__, #condition); \
            return 1;                                                                           \
        }                                                                                       \
    } while (false)

// Only a hang misses it.
constexpr std::chrono::seconds kForkedChildDeadline{60};

// A child running `body` from its construction on.
class ForkedChild {
public:
    template <typename Body>
    explicit ForkedChild(Body body) {
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) _exit(body());
    }
    ~ForkedChild() { Wait(); }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // The child's exit code; -1 when it could not be made, a signal ended
    // it, or it had to be killed at the deadline (a hang).
    int Wait() {
        if (pid_ <= 0 || exit_) return exit_.value_or(-1);
        const auto deadline = std::chrono::steady_clock::now() + kForkedChildDeadline;
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                ended = waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        exit_ = ended == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return *exit_;
    }

private:
    pid_t pid_;
    std::optional<int> exit_;
};

// The exit code of a child running `body`, once it has ended (Wait()).
template <typename Body>
int ExitOfForkedChild(Body body) {
    return ForkedChild(body).Wait();
}

}  // namespace telmira::test
