/* SPDX-License-Identifier: MIT */
// Runs the registered benchmarks and then prints each figure against its
// floor. Machines here are shared, so absolute times drift while ratios
// hold; the steadiest ratios come from paired benchmarks that alternate the
// measured work and its floor in short batches (MeasurePaired).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace telmira::bench {

// value / floor, where each is a counter of the benchmark, or, for an empty
// name, the benchmark's time per iteration (value) or `floorConstant`; or
// the floor is the time of `floorBenchmark`, times `floorFactor`. With
// `baseBenchmark`, the figure is one growth against another: value is
// benchmark's time over floorBenchmark's, floor baseBenchmark's over
// baseFloorBenchmark's.
struct Figure {
    std::string what;
    std::string benchmark;
    std::string value;
    std::string floor;
    double floorConstant = 0;
    double goalLow = 0;  // the ratio must lie within [goalLow, goalHigh]
    double goalHigh = 0;
    std::string unit = "ns";
    std::string floorBenchmark;
    double floorFactor = 1;
    std::string baseBenchmark;
    std::string baseFloorBenchmark;
};

// Returns the process exit code: 0 when every figure was measured (a missed
// goal is reported, not failed, so that a slow shared machine cannot block).
int RunAndReport(int argc, char** argv, const std::vector<Figure>& figures);

// A goal with no upper bound.
inline constexpr double kUnbounded = 1e9;

// The line above the figures, and a figure's line with its verdict, in the
// form bench/figures_table.py reads: for programs that measure their
// figures themselves.
void PrintFigureHeader();
void PrintFigure(const std::string& what, double value, double floor, const std::string& unit, double ratio,
                 double goalLow, double goalHigh);

struct NothingToPrepare {
    void operator()(bool) const {}
};

// Times `work` and `floor` in alternating batches and reports the counters
// work_ns and floor_ns (per call) and ratio (work / floor). Before each batch
// and outside the timing, prepare(true) sets up for work, prepare(false) for
// the floor.
template <typename Work, typename Floor, typename Prepare = NothingToPrepare>
void MeasurePaired(benchmark::State& state, Work&& work, Floor&& floor, Prepare&& prepare = {}) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 128;
    auto timeBatch = [&prepare](auto& call, bool isWork) {
        prepare(isWork);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBatch; ++i) call();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    double workNs = 0;
    double floorNs = 0;
    bool workFirst = true;
    for (auto _ : state) {
        const double first = workFirst ? timeBatch(work, true) : timeBatch(floor, false);
        const double second = workFirst ? timeBatch(floor, false) : timeBatch(work, true);
        workNs += workFirst ? first : second;
        floorNs += workFirst ? second : first;
        workFirst = !workFirst;
        state.SetIterationTime((first + second) * 1e-9);
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["work_ns"] = workNs / calls;
    state.counters["floor_ns"] = floorNs / calls;
    state.counters["ratio"] = workNs / floorNs;
}

}  // namespace telmira::bench
