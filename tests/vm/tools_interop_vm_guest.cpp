// SPDX-License-Identifier: MIT
// Runs inside the test VM: the command-line tools on vcan0 against
// can-utils. candump -L sees the frames telmira-cansend sends as
// telmira-candump -L logs them, canplayer replays telmira-candump's log and
// telmira-canplayer replays candump's, each dumped back frame for frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr auto kDeadline = std::chrono::seconds(60);  // only a hang misses it
const std::string kProbe = "7FE#";

// (as telmira-cansend takes it, as a -L log writes it)
struct Frame {
    std::string sent;
    std::string logged;
};
const std::vector<Frame> kFrames = {
    {"123#DEADBEEF", "123#DEADBEEF"},
    {"12345678#R", "12345678#R"},
    {"7FF#", "7FF#"},
    {"001#R8", "001#R8"},
    {"1FFFFFFF#0102030405060708", "1FFFFFFF#0102030405060708"},
    {"000#00", "000#00"},
    {"00000005#11.22", "00000005#1122"},
};

std::vector<std::string> Logged() {
    std::vector<std::string> logged;
    for (const Frame& frame : kFrames) logged.push_back(frame.logged);
    return logged;
}

// A program from /bin with its standard output in `output` (none: inherited).
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    const std::string path = "/bin/" + arguments[0];
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid) {
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& arguments) { return Wait(Spawn(arguments)); }

// The frame field of each line of a -L log, without the probes.
std::vector<std::string> FramesIn(const std::string& path) {
    std::vector<std::string> frames;
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) {
        const size_t start = line.find(' ', line.find(' ') + 1) + 1;
        const std::string frame = line.substr(start, line.find(' ', start) - start);
        if (frame != kProbe) frames.push_back(frame);
    }
    return frames;
}

bool Holds(const std::string& path, const std::string& text) {
    std::ifstream log(path);
    const std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

template <typename Condition>
bool Eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A dump into `path`, listening once constructed (it has seen a probe that
// can-utils' cansend put on vcan0), ended by Frames().
class Dump {
public:
    Dump(const std::vector<std::string>& command, std::string path) : path_(std::move(path)) {
        pid_ = Spawn(command, path_);
        started_ = pid_ > 0 && Eventually([this] {
                       return RunProgram({"cansend", "vcan0", kProbe}) == 0 && Holds(path_, kProbe);
                   });
    }

    bool started() const { return started_; }

    // The frames logged once `count` have come, the dump ended cleanly.
    std::vector<std::string> Frames(size_t count) {
        Eventually([&] { return FramesIn(path_).size() >= count; });
        kill(pid_, SIGTERM);
        EXPECT_EQ(Wait(pid_), 0) << path_ << " did not end cleanly";
        return FramesIn(path_);
    }

private:
    std::string path_;
    pid_t pid_ = -1;
    bool started_ = false;
};

Dump OurDump(const std::string& path) { return Dump({"telmira-candump", "-L", "CAN2:"}, path); }
Dump TheirDump(const std::string& path) { return Dump({"candump", "-L", "vcan0"}, path); }

class ToolsInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("TELMIRA_CAN_DEVICES", "CAN1:=vcan0,CAN2:=vcan0", 1); }

    // Each frame of the table sent by telmira-cansend, logged by both dumps.
    static void SendTable(const std::string& ours, const std::string& theirs) {
        Dump our(OurDump(ours)), their(TheirDump(theirs));
        ASSERT_TRUE(our.started() && their.started());
        for (const Frame& frame : kFrames)
            ASSERT_EQ(RunProgram({"telmira-cansend", "CAN1:", frame.sent}), 0) << frame.sent;
        ASSERT_EQ(our.Frames(kFrames.size()), Logged());
        ASSERT_EQ(their.Frames(kFrames.size()), Logged());
    }
};

TEST_F(ToolsInterop, CandumpLogsWhatTheToolsSendAsTheToolsLogIt) { SendTable("/tmp/ours.log", "/tmp/theirs.log"); }

TEST_F(ToolsInterop, CanplayerReplaysTheToolsLog) {
    SendTable("/tmp/ours.log", "/tmp/theirs.log");
    Dump replayed(OurDump("/tmp/replayed.log"));
    ASSERT_TRUE(replayed.started());
    ASSERT_EQ(RunProgram({"canplayer", "-I", "/tmp/ours.log", "vcan0=CAN2"}), 0);
    EXPECT_EQ(replayed.Frames(kFrames.size()), Logged());
}

TEST_F(ToolsInterop, TheToolsReplayCandumpsLog) {
    SendTable("/tmp/ours.log", "/tmp/theirs.log");
    Dump replayed(TheirDump("/tmp/replayed.log"));
    ASSERT_TRUE(replayed.started());
    ASSERT_EQ(RunProgram({"telmira-canplayer", "-I", "/tmp/theirs.log", "CAN1:"}), 0);
    EXPECT_EQ(replayed.Frames(kFrames.size()), Logged());
}

}  // namespace
