// SPDX-License-Identifier: MIT
// The library used while the process exits: each reproducer runs many times
// as a program of its own and must end normally every time, its calls
// giving what they give before exit.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace telmira::test {
namespace {

constexpr int kRuns = 100;

// The wait status of one run of the reproducer program.
int RunReproducer(const char* reproducerCase) {
    const std::string program = TELMIRA_EXIT_REPRODUCER;
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(reproducerCase), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

std::string Described(int status) {
    if (status == -1) return "not started";
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

TEST(ExitTest, CallsDuringExitGiveTheirResultsFromBeforeExit) {
    for (const char* reproducerCase : {"pollers", "atexit", "destructor"}) {
        int failures = 0;
        std::string first;
        for (int run = 0; run < kRuns; ++run) {
            const int status = RunReproducer(reproducerCase);
            if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
            if (failures++ == 0) first = Described(status);
        }
        EXPECT_EQ(failures, 0) << reproducerCase << ": " << failures << " of " << kRuns << " runs failed, first "
                               << first;
    }
}

}  // namespace
}  // namespace telmira::test
