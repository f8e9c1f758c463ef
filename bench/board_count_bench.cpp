// SPDX-License-Identifier: MIT
// What a scan of the PCI buses costs on a fixture tree of 32 devices.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "can_api.h"
#include "ratio_report.h"
#include "telmira_platform/pci_config_override.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDevices = 32;
constexpr int kBoards = 4;  // of the 32, the rest are other devices
constexpr double kGoalNs = 20e6;
constexpr int kScanReads = 255 * 32;

// 32 devices spread over the buses, each with a 256-byte configuration space.
fs::path MakeFixtureTree() {
    const fs::path root = fs::temp_directory_path() / ("telmira-pci-bench-" + std::to_string(::getpid()));
    for (int n = 0; n < kDevices; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "0000:%02x:%02x.0", n * 7 % 255, n % 32);
        const fs::path device = root / "bus/pci/devices" / name;
        fs::create_directories(device);
        uint8_t config[256] = {};
        const bool board = n < kBoards;
        config[0] = board ? 0xB5 : 0x86;
        config[1] = board ? 0x10 : 0x80;
        config[2] = 0x30;
        config[3] = 0x90;
        std::ofstream(device / "config", std::ios::binary).write(reinterpret_cast<char*>(config), sizeof config);
    }
    return root;
}

void TotalBoardOnFixtureTree(benchmark::State& state) {
    const fs::path root = MakeFixtureTree();
    auto previous = telmira::platform::RegisterPciConfigSpace(
        std::make_shared<telmira::platform::SysfsPciConfigSpace>(root.string()));
    for (auto _ : state) {
        if (CAN_TotalBoard() != kBoards) state.SkipWithError("wrong count");
    }
    telmira::platform::RegisterPciConfigSpace(previous);
    fs::remove_all(root);
}
BENCHMARK(TotalBoardOnFixtureTree)->Unit(benchmark::kMillisecond);

// The kernel's part: one failing openat per slot of a scan, below an open
// devices folder, which is what each read of an absent device costs at least.
void AbsentDeviceLookups(benchmark::State& state) {
    const fs::path root = MakeFixtureTree();
    const int folder = open((root / "bus/pci/devices").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        for (int slot = 0; slot < kScanReads; ++slot) {
            char name[32];
            std::snprintf(name, sizeof name, "0000:%02x:%02x.1/config", slot / 32, slot % 32);
            benchmark::DoNotOptimize(openat(folder, name, O_RDONLY | O_CLOEXEC));
        }
    }
    close(folder);
    fs::remove_all(root);
}
BENCHMARK(AbsentDeviceLookups)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const std::vector<telmira::bench::Figure> figures = {
        {.what = "CAN_TotalBoard, 32-device fixture tree / 20 ms",
         .benchmark = "TotalBoardOnFixtureTree",
         .floorConstant = kGoalNs,
         .goalHigh = 1},
        {.what = "CAN_TotalBoard / 8160 failing lookups in the kernel",
         .benchmark = "TotalBoardOnFixtureTree",
         .goalHigh = 1.5,
         .floorBenchmark = "AbsentDeviceLookups"},
    };
    return telmira::bench::RunAndReport(argc, argv, figures);
}
