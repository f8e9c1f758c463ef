// SPDX-License-Identifier: MIT
#include "peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "private_runtime.h"

// Runs a peer program as a child process on a given bus and collects its exit code and output. The
// constructor prepares arguments, environment and output file, then forks; the child redirects its
// output and execs. Wait and Ended both reap the child and store its code in status_, which the
// destructor and Kill consult first.
extern char** environ;

namespace telmira::test {
namespace {

// Death by a signal maps above 128 as in a shell, so SIGKILL (9) gives 137.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void RunPeer(const char* program, char** argv, char** envp, int output, std::optional<uid_t> uid) {
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    // The group goes first: after setuid gives up root, setgid would be refused.
    if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(125);
    execve(program, argv, envp);
    _exit(126);
}

// This process's environment with the peer's device setting in place of ours.
std::vector<std::string> PeerEnvironment(const std::string& bus) {
    const std::string variable = "TELMIRA_CAN_DEVICES=";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The prefix includes the equals sign, so a variable whose name merely starts the same is
        // kept.
        if (std::string(*entry).rfind(variable, 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back(variable + "CAN1:=@" + bus);
    return environment;
}

// The result points into `words`, which must outlive it unchanged; the closing null ends the array
// for execve.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The peer built with this program, or the one TELMIRA_TEST_BUS_PEER names:
// that of a build for another ABI, whose processes share the same buses.
const char* PeerProgram() {
    const char* other = std::getenv("TELMIRA_TEST_BUS_PEER");
    return other != nullptr && *other != '\0' ? other : TELMIRA_BUS_PEER;
}

}  // namespace

PeerProcess::PeerProcess(const std::string& bus, const std::vector<std::string>& arguments, std::optional<uid_t> uid) {
    static int serial = 0;
    outputFile_ = PrivateRuntimeDir() + "/peer-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".out";
    const int output = open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) throw std::runtime_error("no output file for the peer");
    const char* program = PeerProgram();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = PeerEnvironment(bus);
    std::vector<char*> argv = Pointers(words);
    std::vector<char*> envp = Pointers(environment);
    // Everything that allocates is done by now, since the child of a threaded process could find
    // the allocator's lock held.
    pid_ = fork();
    if (pid_ == 0) RunPeer(program, argv.data(), envp.data(), output, uid);
    close(output);
    if (pid_ < 0) throw std::runtime_error("no peer process");
}

PeerProcess::~PeerProcess() {
    if (!status_) {
        Kill();
        Wait();
    }
}

int PeerProcess::Wait() {
    if (!status_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        status_ = ExitCodeOf(status);
    }
    return *status_;
}

bool PeerProcess::Ended() {
    if (status_) return true;
    int status = 0;
    // WNOHANG yields 0 while the peer still runs, so only a reaped child sets status_.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = ExitCodeOf(status);
    return true;
}

void PeerProcess::Kill() {
    // Once reaped, the pid may belong to another process, so no signal is sent.
    if (!status_) kill(pid_, SIGKILL);
}

std::string PeerProcess::Output() const {
    std::ifstream in(outputFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace telmira::test
