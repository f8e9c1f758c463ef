#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace telmira::bench {
namespace {

// Keeps each benchmark's time per iteration beside the normal console output.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime() * ToNanoseconds(run.time_unit);
        }
    }

    const double* Find(const std::string& name) const {
        auto found = nanoseconds_.find(name);
        return found == nanoseconds_.end() ? nullptr : &found->second;
    }

private:
    static double ToNanoseconds(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1;
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kSecond: return 1e9;
        }
        return 1;
    }

    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int RunAndReport(int argc, char** argv, const std::vector<Figure>& figures) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int missing = 0;
    std::printf("\n%-58s %12s %12s %8s  %s\n", "figure", "time (ns)", "floor (ns)", "ratio", "goal");
    for (const Figure& figure : figures) {
        const double* time = reporter.Find(figure.benchmark);
        const double* floor = figure.floor.empty() ? &figure.floorNanoseconds : reporter.Find(figure.floor);
        if (time == nullptr || floor == nullptr) {
            std::printf("%-58s not measured (filtered out?)\n", figure.what.c_str());
            ++missing;
            continue;
        }
        const double ratio = *time / *floor;
        const bool met = ratio >= figure.goalLow && ratio <= figure.goalHigh;
        std::printf("%-58s %12.1f %12.1f %8.4f  %.4g to %.4g %s\n", figure.what.c_str(), *time, *floor, ratio,
                    figure.goalLow, figure.goalHigh, met ? "met" : "MISSED");
    }
    return missing == 0 ? 0 : 1;
}

}  // namespace telmira::bench
