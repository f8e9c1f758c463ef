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
std::vector<std::string> FramesIn(const std::string& path, const std::string& probe = kProbe) {
    std::vector<std::string> frames;
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) {
        const size_t start = line.find(' ', line.find(' ') + 1) + 1;
        const std::string frame = line.substr(start, line.find(' ', start) - start);
        if (frame != probe) frames.push_back(frame);
    }
    return frames;
}

// The log with each line's interface named `name`.
void Renamed(const std::string& from, const std::string& to, const std::string& name) {
    std::ifstream in(from);
    std::ofstream out(to);
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find(' ') + 1;
        out << line.substr(0, start) << name << line.substr(line.find(' ', start)) << "\n";
    }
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
    Dump(const std::vector<std::string>& command, std::string path, std::string probe = kProbe)
        : path_(std::move(path)), probe_(std::move(probe)) {
        pid_ = Spawn(command, path_);
        started_ = pid_ > 0 && Eventually([this] {
                       return RunProgram({"cansend", "vcan0", probe_}) == 0 && Holds(path_, probe_);
                   });
    }

    bool started() const { return started_; }

    // The frames logged once `count` have come, the dump ended cleanly.
    std::vector<std::string> Frames(size_t count) {
        Eventually([&] { return FramesIn(path_, probe_).size() >= count; });
        kill(pid_, SIGTERM);
        EXPECT_EQ(Wait(pid_), 0) << path_ << " did not end cleanly";
        return FramesIn(path_, probe_);
    }

private:
    std::string path_;
    std::string probe_;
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
    ASSERT_EQ(RunProgram({"canplayer", "-I", "/tmp/ours.log", "vcan0=CAN2:"}), 0);
    EXPECT_EQ(replayed.Frames(kFrames.size()), Logged());
}

TEST_F(ToolsInterop, TheToolsReplayCandumpsLog) {
    SendTable("/tmp/ours.log", "/tmp/theirs.log");
    Dump replayed(TheirDump("/tmp/replayed.log"));
    ASSERT_TRUE(replayed.started());
    ASSERT_EQ(RunProgram({"telmira-canplayer", "-I", "/tmp/theirs.log", "CAN1:"}), 0);
    EXPECT_EQ(replayed.Frames(kFrames.size()), Logged());
}

// A can-utils log recorded on "can0" goes to vcan0 by an assignment, with
// no setting: the interface is named on the command line alone.
TEST_F(ToolsInterop, TheToolsReplayACanUtilsLogOntoVcan0ByAssignment) {
    SendTable("/tmp/ours.log", "/tmp/theirs.log");
    Renamed("/tmp/theirs.log", "/tmp/can0.log", "can0");
    unsetenv("TELMIRA_CAN_DEVICES");
    Dump ours({"telmira-candump", "-L", "vcan0"}, "/tmp/by_name.log"), theirs(TheirDump("/tmp/theirs_again.log"));
    const bool started = ours.started() && theirs.started();
    const int replayed = started ? RunProgram({"telmira-canplayer", "-I", "/tmp/can0.log", "vcan0=can0"}) : -1;
    setenv("TELMIRA_CAN_DEVICES", "CAN1:=vcan0,CAN2:=vcan0", 1);
    ASSERT_TRUE(started);
    ASSERT_EQ(replayed, 0);
    EXPECT_EQ(ours.Frames(kFrames.size()), Logged());
    EXPECT_EQ(theirs.Frames(kFrames.size()), Logged());
}

// "any" dumps every CAN interface of the guest, as can-utils' candump does,
// each line naming the interface the frame came on, through the filters
// that follow it; "vcan1" is an interface, never a device.
TEST_F(ToolsInterop, CandumpAnyDumpsEveryInterfaceNamingEach) {
    unsetenv("TELMIRA_CAN_DEVICES");
    Dump every({"telmira-candump", "-L", "any,111:7FF,7FE:7FF"}, "/tmp/any.log");
    const bool started = every.started();
    const int refused = started ? RunProgram({"telmira-cansend", "vcan0", "222#02"}) : -1;
    const int passed = started ? RunProgram({"cansend", "vcan1", "111#01"}) : -1;
    setenv("TELMIRA_CAN_DEVICES", "CAN1:=vcan0,CAN2:=vcan0", 1);
    ASSERT_TRUE(started);
    ASSERT_EQ(refused, 0);
    ASSERT_EQ(passed, 0);
    EXPECT_EQ(every.Frames(1), std::vector<std::string>{"111#01"}) << "222#02 is filtered out";
    EXPECT_TRUE(Holds("/tmp/any.log", " vcan1 111#01\n"));
    EXPECT_TRUE(Holds("/tmp/any.log", " vcan0 " + kProbe + "\n")) << "the probe came on vcan0";
}

// Our candump passes what can-utils' candump passes, filter for filter; each
// probe passes its filters.
TEST_F(ToolsInterop, CandumpsFiltersPassWhatCanUtilsPasses) {
    struct FilterCase {
        std::string filters, probe;
    };
    const FilterCase cases[] = {
        {",0:700", "0FE#"},   {",123:7FF,7FF:7FF,0FE:7FF", "0FE#"}, {",00000005:1FFFFFFF,0FE:C00007FF", "0FE#"},
        {",123~7FF", "0FE#"}, {",0:40000000,0FE:7FF", "0FE#"},
    };
    for (const FilterCase& c : cases) {
        Dump ours({"telmira-candump", "-L", "vcan0" + c.filters}, "/tmp/ours_filtered.log", c.probe);
        Dump theirs({"candump", "-L", "vcan0" + c.filters}, "/tmp/theirs_filtered.log", c.probe);
        ASSERT_TRUE(ours.started() && theirs.started()) << c.filters;
        for (const Frame& frame : kFrames) ASSERT_EQ(RunProgram({"cansend", "vcan0", frame.sent}), 0);
        const std::string last = c.probe + "EE";
        ASSERT_EQ(RunProgram({"cansend", "vcan0", last}), 0);
        ASSERT_TRUE(Eventually([] { return Holds("/tmp/theirs_filtered.log", "0FE#EE"); }));
        const std::vector<std::string> passed = theirs.Frames(0);
        ASSERT_EQ(passed.back(), last);
        EXPECT_EQ(ours.Frames(passed.size()), passed) << c.filters;
        EXPECT_LT(passed.size(), kFrames.size() + 1) << c.filters << " refuses some";
    }
}

}  // namespace
