// Runs the registered benchmarks and then prints each figure against the
// floor measured in the same run: machines here are shared, so absolute
// times drift while ratios hold.
#pragma once

#include <string>
#include <vector>

namespace telmira::bench {

struct Figure {
    std::string what;
    std::string benchmark;
    std::string floor;  // another benchmark's name, or empty for an absolute floor
    double floorNanoseconds = 0;  // used when `floor` is empty
    double goalLow = 0;           // the ratio must lie within [goalLow, goalHigh]
    double goalHigh = 0;
};

// Returns the process exit code: 0 when every figure was measured (a missed
// goal is reported, not failed, so that a slow shared machine cannot block).
int RunAndReport(int argc, char** argv, const std::vector<Figure>& figures);

}  // namespace telmira::bench
