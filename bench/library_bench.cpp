// SPDX-License-Identifier: MIT
// What one frame costs through the library on the virtual bus, against the
// same work done through the host layer's device calls directly.
#include <benchmark/benchmark.h>

#include "can_api.h"
#include "ratio_report.h"
#include "telmira_platform/win32.h"

namespace {

using telmira::bench::MeasurePaired;

// A standard data frame (Mode 0, RTR 0) whose ID 0x123 is below the 0x7FF limit, with all eight
// data bytes in use.
constexpr CAN_Message kFrame = {0, 0, 0x123, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr double kWireTimeOfAFullFrameNs = 111000;  // 8 data bytes at 1 Mbit/s
constexpr uint8_t kSender = 1;
constexpr uint8_t kFirstReceiver = 2;
constexpr uint8_t kLastPort = 8;

void OpenPorts(uint8_t first, uint8_t last) {
    // The counter is wider than the port type, so the loop would also end for a last port of 255.
    // Results are dropped here; in the benchmarks that receive, a port that did not open shows up
    // as "no frame".
    for (unsigned port = first; port <= last; ++port) CAN_Init(0, static_cast<uint8_t>(port));
}

void ClosePorts(uint8_t first, uint8_t last) {
    // CAN_Reset returns CAN_OK for a port that is not open, so a range may include closed ports.
    for (unsigned port = first; port <= last; ++port) CAN_Reset(0, static_cast<uint8_t>(port));
}

HANDLE OpenDevice(LPCWSTR name) {
    // Sharing is requested for both directions because the library already holds the same device
    // open when this is called.
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void Receive(benchmark::State& state, uint8_t port) {
    CAN_Message received;
    // This reads once and does not wait, so the frame must already be queued when CAN_SendMsg
    // returns.
    if (CAN_ReceiveMsg(0, port, &received) != CAN_OK) state.SkipWithError("no frame");
    benchmark::DoNotOptimize(received);
}

void LibraryRoundTrip(benchmark::State& state) {
    OpenPorts(kSender, kFirstReceiver);
    for (auto _ : state) {
        CAN_SendMsg(0, kSender, &kFrame);
        Receive(state, kFirstReceiver);
    }
    ClosePorts(kSender, kFirstReceiver);
}
BENCHMARK(LibraryRoundTrip);

// The library's round trip against WriteFile and ReadFile on second handles
// of the same two devices, so that both paths move the frame through the
// same queues.
void LibraryOverRoundTripFloor(benchmark::State& state) {
    OpenPorts(kSender, kFirstReceiver);
    HANDLE sender = OpenDevice(L"CAN1:");
    HANDLE receiver = OpenDevice(L"CAN2:");
    // Each side takes out the one frame it puts in, so neither leaves a frame behind for the other
    // side's next batch.
    MeasurePaired(
        state,
        [&] {
            CAN_SendMsg(0, kSender, &kFrame);
            Receive(state, kFirstReceiver);
        },
        [&] {
            CAN_Message received;
            DWORD count;
            WriteFile(sender, &kFrame, sizeof kFrame, &count, nullptr);
            if (!ReadFile(receiver, &received, sizeof received, &count, nullptr)) state.SkipWithError("no frame");
            benchmark::DoNotOptimize(received);
        });
    CloseHandle(sender);
    CloseHandle(receiver);
    ClosePorts(kSender, kFirstReceiver);
}
// MeasurePaired reports its own batch times through SetIterationTime, which takes effect only with
// manual time.
BENCHMARK(LibraryOverRoundTripFloor)->UseManualTime();

// One writer and seven receivers that each read the frame, against one
// writer and one receiver: the other six ports are closed for the floor.
void FanOutSevenOverOne(benchmark::State& state) {
    OpenPorts(kSender, kFirstReceiver);
    MeasurePaired(
        state,
        [&] {
            CAN_SendMsg(0, kSender, &kFrame);
            // Ports 2 to 8 must all be read for each frame, or the unread queues would grow by 128
            // frames per batch.
            for (unsigned port = kFirstReceiver; port <= kLastPort; ++port) Receive(state, static_cast<uint8_t>(port));
        },
        [&] {
            CAN_SendMsg(0, kSender, &kFrame);
            Receive(state, kFirstReceiver);
        },
        [](bool sevenReceivers) {
            // The side that goes first alternates, so batches run work, floor, floor, work, and
            // the same preparation can come twice in a row. That is harmless: CAN_Init on an open
            // port and CAN_Reset on a closed one both just return CAN_OK.
            if (sevenReceivers) {
                OpenPorts(kFirstReceiver + 1, kLastPort);
            } else {
                ClosePorts(kFirstReceiver + 1, kLastPort);
            }
        });
    // The last batch may have left ports 3 to 8 open or closed; closing the whole range covers
    // both.
    ClosePorts(kSender, kLastPort);
}
BENCHMARK(FanOutSevenOverOne)->UseManualTime();

void ConfigArgumentsOverRecord(benchmark::State& state) {
    OpenPorts(kSender, kSender);
    // These are the same settings as the plain arguments below: 500 kbit/s, code 0 and a mask of
    // all ones. Both calls therefore ask the device for the same work, and the ratio shows only
    // the difference between the two entry points.
    const CAN_PortConfig config = {CAN_BAUD_500K, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
    MeasurePaired(
        state, [] { benchmark::DoNotOptimize(CAN_ConfigWithoutStructure(0, kSender, 0, 0xFFFFFFFF, CAN_BAUD_500K)); },
        [&] { benchmark::DoNotOptimize(CAN_Config(0, kSender, &config)); });
    ClosePorts(kSender, kSender);
}
BENCHMARK(ConfigArgumentsOverRecord)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // Names must match the registered ones exactly, including the "/manual_time" that the
    // benchmark library appends, or the figure counts as not measured. The wire-time goal of 0.002
    // allows 222 ns of the 111000 ns. The fan-out goal of 4 equals the ratio of library calls: one
    // send and seven receives against one send and one receive, 8 / 2.
    const std::vector<telmira::bench::Figure> figures = {
        {.what = "library round trip / host-layer round trip",
         .benchmark = "LibraryOverRoundTripFloor/manual_time",
         .value = "work_ns",
         .floor = "floor_ns",
         .goalHigh = 1.05},
        {.what = "library round trip / wire time of a full frame at 1 Mbit/s",
         .benchmark = "LibraryRoundTrip",
         .floorConstant = kWireTimeOfAFullFrameNs,
         .goalHigh = 0.002},
        {.what = "one writer, seven receivers / one writer, one receiver",
         .benchmark = "FanOutSevenOverOne/manual_time",
         .value = "work_ns",
         .floor = "floor_ns",
         .goalHigh = 4},
        {.what = "CAN_ConfigWithoutStructure / CAN_Config",
         .benchmark = "ConfigArgumentsOverRecord/manual_time",
         .value = "work_ns",
         .floor = "floor_ns",
         .goalLow = 0.9,
         .goalHigh = 1.1},
    };
    return telmira::bench::RunAndReport(argc, argv, figures);
}
