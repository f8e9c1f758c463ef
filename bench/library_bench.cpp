// What one frame costs through the library on the virtual bus, against the
// same work done through the host layer's device calls directly.
#include <benchmark/benchmark.h>

#include "can_api.h"
#include "ratio_report.h"
#include "telmira_platform/win32.h"

namespace {

constexpr CAN_Message kFrame = {0, 0, 0x123, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr double kWireTimeOfAFullFrameNs = 111000;  // 8 data bytes at 1 Mbit/s

// Ports 1 to `count` of board 0, open for one benchmark.
class OpenPorts {
public:
    explicit OpenPorts(uint8_t count) : count_(count) {
        for (uint8_t port = 1; port <= count_; ++port) CAN_Init(0, port);
    }
    ~OpenPorts() {
        for (uint8_t port = 1; port <= count_; ++port) CAN_Reset(0, port);
    }

private:
    uint8_t count_;
};

HANDLE OpenDevice(LPCWSTR name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void HostLayerRoundTrip(benchmark::State& state) {
    HANDLE sender = OpenDevice(L"CAN1:");
    HANDLE receiver = OpenDevice(L"CAN2:");
    CAN_Message received;
    DWORD count;
    for (auto _ : state) {
        WriteFile(sender, &kFrame, sizeof kFrame, &count, nullptr);
        if (!ReadFile(receiver, &received, sizeof received, &count, nullptr)) state.SkipWithError("no frame");
        benchmark::DoNotOptimize(received);
    }
    CloseHandle(sender);
    CloseHandle(receiver);
}
BENCHMARK(HostLayerRoundTrip);

void LibraryRoundTrip(benchmark::State& state) {
    OpenPorts ports(2);
    CAN_Message received;
    for (auto _ : state) {
        CAN_SendMsg(0, 1, &kFrame);
        if (CAN_ReceiveMsg(0, 2, &received) != CAN_OK) state.SkipWithError("no frame");
        benchmark::DoNotOptimize(received);
    }
}
BENCHMARK(LibraryRoundTrip);

// One writer and N receivers: the frame is delivered to, and read by, all.
void FanOut(benchmark::State& state) {
    const auto receivers = static_cast<uint8_t>(state.range(0));
    OpenPorts ports(static_cast<uint8_t>(receivers + 1));
    CAN_Message received;
    for (auto _ : state) {
        CAN_SendMsg(0, 1, &kFrame);
        for (uint8_t port = 2; port <= receivers + 1; ++port) {
            if (CAN_ReceiveMsg(0, port, &received) != CAN_OK) state.SkipWithError("no frame");
        }
        benchmark::DoNotOptimize(received);
    }
}
BENCHMARK(FanOut)->Arg(1)->Arg(7);

void ConfigFromRecord(benchmark::State& state) {
    OpenPorts ports(1);
    const CAN_PortConfig config = {CAN_BAUD_500K, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
    for (auto _ : state) benchmark::DoNotOptimize(CAN_Config(0, 1, &config));
}
BENCHMARK(ConfigFromRecord);

void ConfigFromArguments(benchmark::State& state) {
    OpenPorts ports(1);
    for (auto _ : state) benchmark::DoNotOptimize(CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, CAN_BAUD_500K));
}
BENCHMARK(ConfigFromArguments);

}  // namespace

int main(int argc, char** argv) {
    using telmira::bench::Figure;
    return telmira::bench::RunAndReport(
        argc, argv,
        {
            {"library round trip / host-layer round trip", "LibraryRoundTrip", "HostLayerRoundTrip", 0, 0, 1.05},
            {"library round trip / wire time of a full frame at 1 Mbit/s", "LibraryRoundTrip", "",
             kWireTimeOfAFullFrameNs, 0, 0.002},
            {"one writer, seven receivers / one writer, one receiver", "FanOut/7", "FanOut/1", 0, 0, 4},
            {"CAN_ConfigWithoutStructure / CAN_Config", "ConfigFromArguments", "ConfigFromRecord", 0, 0.9, 1.1},
        });
}
