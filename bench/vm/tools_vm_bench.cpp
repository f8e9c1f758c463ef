// SPDX-License-Identifier: MIT
// Runs inside the test VM: the command-line tools against can-utils on
// vcan0, each pair in the same iteration, in alternating order:
// - Replay: a player sends a log of kReplayFrames frames at once (-t) to
//   seven dumps (-L); the time from the player's start until every dump has
//   printed every frame, or has printed nothing more for kQuietMs after the
//   player ended (what it lacks then is counted as lost).
// - DumpBurst: can-utils' canplayer sends kBurstFrames at once to one dump
//   writing -L lines into a file; the frames the file keeps.
// The tools and can-utils' programs are in /bin, as run_vm_test.sh puts them.
// --profile runs one replay of each instead, and of each player into the
// other's dumps, and shows where the time goes: the player's CPU time, the
// dumps' threads' CPU time and task switches, and one dump's system calls
// under strace (which must be in /bin too).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ratio_report.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReplayFrames = 20000;
constexpr int kReplayDumps = 7;
constexpr int kBurstFrames = 100000;
constexpr int kQuietMs = 500;
constexpr auto kDeadline = std::chrono::seconds(300);  // only a hang misses it
const char* const kReplayLog = "/tmp/replay.log";
const char* const kBurstLog = "/tmp/burst.log";
const char* const kDumpFile = "/tmp/dump.log";
const char* const kProbe = "7FE#";
const char* const kTrace = "/tmp/strace.txt";

// The tools' names, ours and can-utils'.
struct Tools {
    const char* player;
    const char* dump;
};
constexpr Tools kOurs = {"telmira-canplayer", "telmira-candump"};
constexpr Tools kCanUtils = {"canplayer", "candump"};
// --profile: which side is the slower one
constexpr Tools kOursIntoCanUtils = {"telmira-canplayer", "candump"};
constexpr Tools kCanUtilsIntoOurs = {"canplayer", "telmira-candump"};

// `frames` -L lines of 8-byte frames on vcan0, ids and data varying.
bool WriteLog(const char* path, int frames) {
    FILE* log = std::fopen(path, "w");
    if (log == nullptr) return false;
    for (int i = 0; i < frames; ++i) {
        std::fprintf(log, "(0000000001.%06d) vcan0 %03X#%016llX\n", i % 1000000, 0x100 + i % 0x600,
                     static_cast<unsigned long long>(i) * 0x0101010101ULL);
    }
    return std::fclose(log) == 0;
}

// A program from /bin, its standard output to `output` (a descriptor, or
// -1 for /dev/null).
pid_t Spawn(const std::vector<std::string>& arguments, int output = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    const std::string path = "/bin/" + arguments[0];
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

// `usage`, when given, gets the CPU time it took.
bool Exited(pid_t pid, rusage* usage = nullptr) {
    int status;
    rusage ignored;
    return pid <= 0 || wait4(pid, &status, WNOHANG, usage != nullptr ? usage : &ignored) == pid;
}

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

void Probe() {
    const pid_t sender = Spawn({"cansend", "vcan0", kProbe});
    int status;
    if (sender > 0) waitpid(sender, &status, 0);
}

// A dump whose lines come through a pipe and are counted.
class CountedDump {
public:
    // `traced`: under strace -f -c, its summary into kTrace at its end.
    explicit CountedDump(const char* program, bool traced = false) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        // ends itself after 3 s without a frame, so that strace writes its summary
        pid_ = traced ? Spawn({"strace", "-f", "-c", "-o", kTrace, std::string("/bin/") + program, "-T", "3000", "-L",
                               "vcan0"},
                              ends[1])
                      : Spawn({program, "-L", "vcan0"}, ends[1]);
        close(ends[1]);
        fd_ = ends[0];
    }
    ~CountedDump() {
        Stop(pid_);
        if (fd_ >= 0) close(fd_);
    }
    CountedDump(const CountedDump&) = delete;
    CountedDump& operator=(const CountedDump&) = delete;

    int Descriptor() const { return fd_; }
    pid_t Pid() const { return pid_; }
    long Lines() const { return lines_; }
    // Reads what waits; false at the pipe's end.
    bool Take() {
        char buffer[65536];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0) return false;
        lines_ += std::count(buffer, buffer + got, '\n');
        return true;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    long lines_ = 0;
};

// Reads every dump until each has `wanted` lines, or until none printed
// anything for `quietMs` while `settled` holds; false on the deadline.
template <typename Settled>
bool CountUntil(std::vector<CountedDump*>& dumps, long wanted, int quietMs, Settled&& settled) {
    const Clock::time_point deadline = Clock::now() + kDeadline;
    Clock::time_point lastLine = Clock::now();
    for (;;) {
        const bool all = std::all_of(dumps.begin(), dumps.end(), [wanted](auto* d) { return d->Lines() >= wanted; });
        if (all) return true;
        if (Clock::now() > deadline) return false;
        std::vector<pollfd> waits;
        for (auto* dump : dumps) waits.push_back({dump->Descriptor(), POLLIN, 0});
        if (poll(waits.data(), waits.size(), 20) > 0) {
            for (size_t i = 0; i < waits.size(); ++i) {
                if (waits[i].revents != 0 && dumps[i]->Take()) lastLine = Clock::now();
            }
        } else if (settled() && Clock::now() - lastLine > std::chrono::milliseconds(quietMs)) {
            return true;
        }
    }
}

// --profile: each thread of each dump after a replay, the main thread and the others: CPU seconds
// (user and system, from /proc/PID/task/TID/stat) and task switches
// (voluntary and not, from its status), summed over the dumps.
struct ThreadTotals {
    double userSeconds = 0, systemSeconds = 0;
    long voluntary = 0, involuntary = 0, threads = 0;
};

std::string ReadAll(const std::string& path) {
    std::string text(65536, '\0');
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return {};
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    return text;
}

long Field(const std::string& status, const char* name) {
    const size_t at = status.find(name);
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(name));
}

void PrintProfile(const Tools& tools, const std::vector<CountedDump*>& dumps, bool traced) {
    std::vector<std::pair<std::string, ThreadTotals>> totals;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const CountedDump* dump : dumps) {
        if (traced && dump == dumps.back()) continue;
        const std::string tasks = "/proc/" + std::to_string(dump->Pid()) + "/task";
        DIR* folder = opendir(tasks.c_str());
        for (dirent* entry; folder != nullptr && (entry = readdir(folder)) != nullptr;) {
            if (entry->d_name[0] == '.') continue;
            const std::string task = tasks + "/" + entry->d_name;
            const std::string stat = ReadAll(task + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            const std::string name = std::atoi(entry->d_name) == dump->Pid() ? "main" : "other";
            // after the name: state, then fields 4..; utime and stime are fields 14 and 15
            unsigned long utime = 0, stime = 0;
            std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime);
            const std::string status = ReadAll(task + "/status");
            auto found = std::find_if(totals.begin(), totals.end(), [&](auto& t) { return t.first == name; });
            if (found == totals.end()) found = totals.insert(totals.end(), {name, ThreadTotals{}});
            found->second.userSeconds += utime / tick;
            found->second.systemSeconds += stime / tick;
            found->second.voluntary += Field(status, "\nvoluntary_ctxt_switches:");
            found->second.involuntary += Field(status, "nonvoluntary_ctxt_switches:");
            ++found->second.threads;
        }
        if (folder != nullptr) closedir(folder);
    }
    for (const auto& [name, total] : totals) {
        std::printf(
            "%s: %ld %s threads: %.2f s CPU (%.2f user), %.3f voluntary and %.3f other task switches a frame "
            "each\n",
            tools.dump, total.threads, name.c_str(), total.userSeconds + total.systemSeconds, total.userSeconds,
            double(total.voluntary) / total.threads / kReplayFrames,
            double(total.involuntary) / total.threads / kReplayFrames);
    }
}

// What a replay shows beside its time: nothing, where the time goes
// (--profile), or that and one dump's system calls under strace.
enum class Look { kTime, kProfile, kTraced };

// Seconds from the player's start to the last frame printed; the frames
// the dumps lack are added to `lost`.
double Replay(const Tools& tools, double& lost, Look look = Look::kTime) {
    std::vector<std::unique_ptr<CountedDump>> owned;
    std::vector<CountedDump*> dumps;
    for (int i = 0; i < kReplayDumps; ++i) {
        owned.push_back(std::make_unique<CountedDump>(tools.dump, look == Look::kTraced && i == kReplayDumps - 1));
        dumps.push_back(owned.back().get());
    }
    // every dump has printed a probe: they are all listening
    const Clock::time_point deadline = Clock::now() + kDeadline;
    while (!std::all_of(dumps.begin(), dumps.end(), [](auto* d) { return d->Lines() > 0; })) {
        if (Clock::now() > deadline) return -1;
        Probe();
        CountUntil(dumps, 1, 200, [] { return true; });
    }
    CountUntil(dumps, 1L << 40, 300, [] { return true; });  // the probes still on their way
    std::vector<long> before;
    for (auto* dump : dumps) before.push_back(dump->Lines());
    const long most = *std::max_element(before.begin(), before.end());

    const Clock::time_point start = Clock::now();
    const pid_t player = Spawn({tools.player, "-t", "-I", kReplayLog});
    bool ended = false;
    rusage played{};
    CountUntil(dumps, most + kReplayFrames, kQuietMs, [&] { return ended || (ended = Exited(player, &played)); });
    const Clock::time_point last = Clock::now();
    if (look != Look::kTime) {
        PrintProfile(tools, dumps, look == Look::kTraced);
        if (!ended) wait4(player, nullptr, 0, &played);
        std::printf("%s: %.2f s CPU (%.2f user)\n", tools.player, Seconds(played.ru_utime) + Seconds(played.ru_stime),
                    Seconds(played.ru_utime));
        ended = true;
    }
    if (!ended) Stop(player);
    for (size_t i = 0; i < dumps.size(); ++i) {
        lost += static_cast<double>(std::max(0L, before[i] + kReplayFrames - dumps[i]->Lines()));
    }
    // a run that ended quiet waited kQuietMs past its last frame
    const bool complete = lost == 0;
    return std::chrono::duration<double>(last - start).count() - (complete ? 0 : kQuietMs / 1000.0);
}

long FileLines(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return 0;
    long lines = 0;
    for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n' ? 1 : 0;
    std::fclose(file);
    return lines;
}

off_t FileSize(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 ? status.st_size : 0;
}

// The burst's frames that a dump into a file kept (the probe not counted).
double DumpBurst(const char* dump) {
    const int file = open(kDumpFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t dumper = Spawn({dump, "-L", "vcan0"}, file);
    close(file);
    const Clock::time_point deadline = Clock::now() + kDeadline;
    while (FileSize(kDumpFile) == 0 && Clock::now() < deadline) {
        Probe();
        usleep(200000);
    }
    const long probes = FileLines(kDumpFile);
    const pid_t player = Spawn({"canplayer", "-t", "-I", kBurstLog});
    int status;
    waitpid(player, &status, 0);
    for (off_t size = -1; size != FileSize(kDumpFile) && Clock::now() < deadline;) {
        size = FileSize(kDumpFile);
        usleep(kQuietMs * 1000);
    }
    Stop(dumper);
    return static_cast<double>(FileLines(kDumpFile) - probes);
}

void ReplayBoth(benchmark::State& state) {
    double ours = 0, theirs = 0, oursLost = 0, theirsLost = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        const Tools& first = oursFirst ? kOurs : kCanUtils;
        const Tools& second = oursFirst ? kCanUtils : kOurs;
        const double a = Replay(first, oursFirst ? oursLost : theirsLost);
        const double b = Replay(second, oursFirst ? theirsLost : oursLost);
        if (a < 0 || b < 0) {
            state.SkipWithError("a dump never started listening");
            return;
        }
        ours += oursFirst ? a : b;
        theirs += oursFirst ? b : a;
        state.SetIterationTime(a + b);
        oursFirst = !oursFirst;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["telmira_s"] = ours / runs;
    state.counters["can_utils_s"] = theirs / runs;
    state.counters["telmira_lost"] = oursLost / runs;
    state.counters["can_utils_lost"] = theirsLost / runs;
}

void DumpBurstBoth(benchmark::State& state) {
    double ours = 0, theirs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const double a = DumpBurst(oursFirst ? kOurs.dump : kCanUtils.dump);
        const double b = DumpBurst(oursFirst ? kCanUtils.dump : kOurs.dump);
        ours += oursFirst ? a : b;
        theirs += oursFirst ? b : a;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        oursFirst = !oursFirst;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["telmira_kept"] = ours / runs;
    state.counters["candump_kept"] = theirs / runs;
}

}  // namespace

int main(int argc, char** argv) {
    if (!WriteLog(kReplayLog, kReplayFrames) || !WriteLog(kBurstLog, kBurstFrames)) return 1;
    if (argc > 1 && std::string(argv[1]) == "--profile") {
        for (const Tools* tools : {&kOurs, &kCanUtils, &kOursIntoCanUtils, &kCanUtilsIntoOurs}) {
            double lost = 0;
            const double seconds = Replay(*tools, lost, Look::kProfile);
            std::printf("%s into %s: replay %.2f s, %.0f lost\n\n", tools->player, tools->dump, seconds, lost);
        }
        for (const Tools* tools : {&kOurs, &kCanUtils}) {
            double lost = 0;
            Replay(*tools, lost, Look::kTraced);
            std::printf("%s: system calls of one dump (strace, slowed):\n%s\n", tools->dump, ReadAll(kTrace).c_str());
        }
        return 0;
    }
    benchmark::RegisterBenchmark("Tools/Replay1To7", ReplayBoth)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tools/DumpBurstIntoFile", DumpBurstBoth)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    const std::vector<telmira::bench::Figure> figures = {
        {.what = "replay 1 to 7 dumps, seconds: telmira tools / can-utils",
         .benchmark = "Tools/Replay1To7/iterations:1/manual_time",
         .value = "telmira_s",
         .floor = "can_utils_s",
         .goalHigh = 1,
         .unit = "s"},
        {.what = "100,000-frame burst dumped into a file, kept: ours / candump",
         .benchmark = "Tools/DumpBurstIntoFile/iterations:1/manual_time",
         .value = "telmira_kept",
         .floor = "candump_kept",
         .goalLow = 1,
         .goalHigh = telmira::bench::kUnbounded,
         .unit = "fr"},
    };
    const int status = telmira::bench::RunAndReport(argc, argv, figures);
    unlink(kReplayLog);
    unlink(kBurstLog);
    unlink(kDumpFile);
    return status;
}
