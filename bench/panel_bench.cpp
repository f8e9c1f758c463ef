// SPDX-License-Identifier: MIT
// What the panel's poll costs with a frame waiting and with none, and what
// the received-frames list costs in memory per row.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <fstream>
#include <memory>

#include "can_api.h"
#include "panel_dialog.h"
#include "panel_state.h"
#include "ratio_report.h"
#include "received_frames_model.h"

namespace {

using telmira::bench::MeasurePaired;
using vantrel::CPanelDlg;

constexpr CAN_Message kFrame = {0, 0, 0x123, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint8_t kSender = 1;
constexpr uint8_t kReceiver = 2;
// With this many rows, the goal of 64 bytes per row allows 64,000,000 bytes of growth, so single
// pages hardly affect the result.
constexpr int kRowsForMemory = 1000000;
constexpr double kGoalBytesPerRow = 64;
constexpr double kGoalFrameNs = 100000;

// A box in a benchmark is a fault: counted, never shown.
class QuietPanel : public CPanelDlg {
public:
    int boxes = 0;

protected:
    void MessageBox(const QString&, const QString&) override { ++boxes; }
};

// The first two numbers in statm are the total and the resident size, both in pages, so the second
// is scaled by the page size. If the file cannot be read, the result is 0.
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Registered first and run once, so that it measures a heap that no earlier
// run has grown: memory freed by one run would serve the next.
void ModelMemoryPerRow(benchmark::State& state) {
    for (auto _ : state) {
        // Taken before the model exists, so that the model's own fixed cost is included in the
        // growth.
        const double before = ResidentBytes();
        auto model = std::make_unique<vantrel::ReceivedFramesModel>();
        for (int row = 0; row < kRowsForMemory; ++row) model->Append(kFrame);
        // Must be read while the model is still alive; it is freed at the end of the iteration.
        const double after = ResidentBytes();
        state.counters["rss_before_MiB"] = before / (1 << 20);
        state.counters["rss_after_MiB"] = after / (1 << 20);
        state.counters["bytes_per_row"] = (after - before) / kRowsForMemory;
    }
}
// Both fixed counts become part of the benchmark's name, which the figure in main spells out as
// "/iterations:1/repeats:1".
BENCHMARK(ModelMemoryPerRow)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// A shown panel polling port 2, with port 1 open to send from and `rows`
// rows already in its list.
std::unique_ptr<QuietPanel> PollingPanel(int rows) {
    // The panel state is shared by the whole process, so it is reset before each panel is built;
    // otherwise one row count would inherit the state of the run before.
    vantrel::Panel() = vantrel::PanelState{};
    auto panel = std::make_unique<QuietPanel>();
    panel->show();
    CAN_Init(0, kSender);
    CAN_Init(0, kReceiver);
    vantrel::Panel().CurrentPort = kReceiver;
    // Rows go straight into the model, so filling a million of them needs no bus traffic.
    for (int row = 0; row < rows; ++row) panel->Frames().Append(kFrame);
    // Handles the events already queued by showing and filling the panel, so that they are not
    // left pending when the timing starts.
    QApplication::processEvents();
    return panel;
}

void OnTimerFrameOverEmpty(benchmark::State& state) {
    std::unique_ptr<QuietPanel> panel = PollingPanel(static_cast<int>(state.range(0)));
    // OnTimer is called directly, so no timer interval is part of the times. The work side
    // includes the cost of CAN_SendMsg as well as the poll. Each poll has to take its frame, or
    // the floor's polls would not find an empty queue.
    MeasurePaired(
        state,
        [&] {
            CAN_SendMsg(0, kSender, &kFrame);
            panel->OnTimer(CPanelDlg::POLL_TIMER_ID);
        },
        [&] { panel->OnTimer(CPanelDlg::POLL_TIMER_ID); });
    if (panel->boxes != 0) state.SkipWithError("a poll failed");
    // The work side sends 200 * 128 = 25600 frames in a run, so the list can grow while it is
    // measured, and the row counts in the figures are starting sizes.
    state.counters["rows_at_end"] = panel->Frames().RowCounter();
    CAN_Reset(0, kSender);
    CAN_Reset(0, kReceiver);
}
BENCHMARK(OnTimerFrameOverEmpty)->Arg(0)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plugin when QApplication is constructed, so this has to come first.
    // The offscreen plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, and the benchmark flags stay in argv for RunAndReport.
    // QApplication keeps a reference to this variable, so it must live as long as app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The parts join to names such as "OnTimerFrameOverEmpty/0/iterations:200/manual_time"; a
    // change to the registered iteration count must be repeated in the options.
    const std::string frameCase = "OnTimerFrameOverEmpty/";
    const std::string options = "/iterations:200/manual_time";
    const std::vector<telmira::bench::Figure> figures = {
        {.what = "OnTimer, one frame waiting, empty list / 100 us",
         .benchmark = frameCase + "0" + options,
         .value = "work_ns",
         .floorConstant = kGoalFrameNs,
         .goalHigh = 1},
        {.what = "OnTimer, one frame waiting, 100k rows / 100 us",
         .benchmark = frameCase + "100000" + options,
         .value = "work_ns",
         .floorConstant = kGoalFrameNs,
         .goalHigh = 1},
        {.what = "OnTimer, one frame waiting, 1M rows / 100 us",
         .benchmark = frameCase + "1000000" + options,
         .value = "work_ns",
         .floorConstant = kGoalFrameNs,
         .goalHigh = 1},
        {.what = "OnTimer, empty queue / 100 us",
         .benchmark = frameCase + "0" + options,
         .value = "floor_ns",
         .floorConstant = kGoalFrameNs,
         .goalHigh = 1},
        {.what = "received-frames model, 1M rows: bytes per row / 64",
         .benchmark = "ModelMemoryPerRow/iterations:1/repeats:1",
         .value = "bytes_per_row",
         .floorConstant = kGoalBytesPerRow,
         .goalHigh = 1,
         .unit = "B"},
    };
    return telmira::bench::RunAndReport(argc, argv, figures);
}
