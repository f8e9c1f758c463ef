/* SPDX-License-Identifier: MIT */
// A forked child that does not exec: its body runs in the child and its
// result is the child's exit code, so that the test runner never goes on in
// the child. A body reports a failed step on standard error with
// CHILD_REQUIRE.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// The child's exit code; -1 when a signal ended it or it had to be killed
// at the deadline (a hang).
template <typename Body>
int ExitOfForkedChild(Body body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(body());
    if (child < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + kForkedChildDeadline;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace telmira::test
