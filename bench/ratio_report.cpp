// SPDX-License-Identifier: MIT
#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>

namespace telmira::bench {
namespace {

// Keeps each benchmark's time per iteration beside the normal console
// output: the median over repetitions where there are several, which a
// passing disturbance on a shared machine does not move.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Calls the base class first so that the usual console table still prints. The library may
    // call this several times in a run, so results accumulate by name until RunAndReport looks
    // them up.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the single runs and the other aggregates are skipped and only the
            // median stays; without them, the one run is taken as it is.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            // run_name leaves out the aggregate suffix, so a figure names its benchmark the same
            // way with or without repetitions.
            Result& result = results_[run.run_name.str()];
            // The time comes in the benchmark's own unit, so 0.5 from a kMillisecond benchmark is
            // stored as 500000. Figures can then compare benchmarks of different units, and
            // floorConstant is in nanoseconds too.
            result.nanoseconds = run.GetAdjustedRealTime() * ToNanoseconds(run.time_unit);
            for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
        }
    }

    struct Result {
        double nanoseconds = 0;
        std::map<std::string, double> counters;

        // A counter, or the time per iteration for an empty name.
        const double* Value(const std::string& counter) const {
            if (counter.empty()) return &nanoseconds;
            auto found = counters.find(counter);
            // Null keeps an absent counter apart from one that is zero. The pointer leads into
            // results_, so it must not outlive the reporter.
            return found == counters.end() ? nullptr : &found->second;
        }
    };

    const Result* Find(const std::string& name) const {
        auto found = results_.find(name);
        return found == results_.end() ? nullptr : &found->second;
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

    std::map<std::string, Result> results_;
};

// Empty when the benchmark left no result, for instance because a filter excluded it.
std::optional<double> TimeOf(const RecordingReporter& reporter, const std::string& benchmark) {
    const auto* result = reporter.Find(benchmark);
    return result == nullptr ? std::nullopt : std::optional<double>(result->nanoseconds);
}

// One missing side empties the quotient, which RunAndReport then prints as not measured.
std::optional<double> Quotient(std::optional<double> value, std::optional<double> floor) {
    return value && floor ? std::optional<double>(*value / *floor) : std::nullopt;
}

std::optional<double> FigureValue(const RecordingReporter& reporter, const Figure& figure) {
    // This test must match the one in FigureFloor, so that both sides are quotients. Times of 300
    // over 100 against a base of 800 over 200 give value 3, floor 4 and ratio 0.75.
    if (!figure.baseBenchmark.empty()) {
        return Quotient(TimeOf(reporter, figure.benchmark), TimeOf(reporter, figure.floorBenchmark));
    }
    const auto* result = reporter.Find(figure.benchmark);
    const double* value = result == nullptr ? nullptr : result->Value(figure.value);
    return value == nullptr ? std::nullopt : std::optional<double>(*value);
}

std::optional<double> FigureFloor(const RecordingReporter& reporter, const Figure& figure) {
    if (!figure.baseBenchmark.empty()) {
        return Quotient(TimeOf(reporter, figure.baseBenchmark), TimeOf(reporter, figure.baseFloorBenchmark));
    }
    // A floor benchmark takes precedence over a floor counter, and that over the constant. With
    // factor 15, a time of 10000 ns makes a floor of 150000 ns.
    if (!figure.floorBenchmark.empty()) {
        const std::optional<double> time = TimeOf(reporter, figure.floorBenchmark);
        return time ? std::optional<double>(*time * figure.floorFactor) : std::nullopt;
    }
    if (figure.floor.empty()) return figure.floorConstant;
    const auto* result = reporter.Find(figure.benchmark);
    const double* floor = result == nullptr ? nullptr : result->Value(figure.floor);
    return floor == nullptr ? std::nullopt : std::optional<double>(*floor);
}

}  // namespace

int RunAndReport(int argc, char** argv, const std::vector<Figure>& figures) {
    // Initialize removes the flags it knows from argv, so whatever remains afterwards is
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int missing = 0;
    PrintFigureHeader();
    for (const Figure& figure : figures) {
        const std::optional<double> value = FigureValue(reporter, figure);
        const std::optional<double> floor = FigureFloor(reporter, figure);
        if (!value || !floor) {
            std::printf("%-62s not measured (filtered out?)\n", figure.what.c_str());
            // The remaining figures are still printed, but the exit code becomes 1. A missed goal
            // shows only in the printed verdict.
            ++missing;
            continue;
        }
        PrintFigure(figure.what, *value, *floor, figure.unit, *value / *floor, figure.goalLow, figure.goalHigh);
    }
    return missing == 0 ? 0 : 1;
}

void PrintFigureHeader() { std::printf("\n%-62s %12s %12s %8s  %s\n", "figure", "value", "floor", "ratio", "goal"); }

void PrintFigure(const std::string& what, double value, double floor, const std::string& unit, double ratio,
                 double goalLow, double goalHigh) {
    // Both bounds are inclusive, and a NaN ratio counts as missed because its comparisons are
    // false.
    const bool met = ratio >= goalLow && ratio <= goalHigh;
    // a quotient of two ratios needs its decimals
    const int decimals = unit == "x" ? 3 : 1;
    std::printf("%-62s %9.*f %-2s %9.*f %-2s %8.4f  %.4g to %.4g %s\n", what.c_str(), decimals, value, unit.c_str(),
                decimals, floor, unit.c_str(), ratio, goalLow, goalHigh, met ? "met" : "MISSED");
}

}  // namespace telmira::bench
