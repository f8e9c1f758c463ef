// SPDX-License-Identifier: MIT
// Every driver operation failed with each error that matters to it: what
// each library function of the affected step returns, the last error it
// leaves, how many driver calls it makes, whether the port is still open
// afterwards, and how the panel reacts (its box, and whether it keeps
// polling).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "can_api.h"
#include "control_codes.h"
#include "panel_fixture.h"
#include "panel_state.h"
#include "received_frames_model.h"

namespace vantrel::test {
namespace {

using telmira::test::Op;
using telmira::test::RecordingDriver;
using telmira::test::RecordingDriverTest;

// The panel's default pair, board 0 port 2: CAN2:.
constexpr uint8_t kBoard = 0;
constexpr uint8_t kPort = 2;
constexpr unsigned kDevice = 2;

// Which library functions and which panel handler a fault reaches.
enum class Step { Open, Configure, Send, Receive, Close };

struct LibraryCall {
    const char* name;
    Step step;
    int32_t (*call)();
};

const uint8_t kData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Each call checks that a failed receive leaves its outputs as they were.
const LibraryCall kLibraryCalls[] = {
    {"CAN_Init", Step::Open, [] { return CAN_Init(kBoard, kPort); }},
    {"CAN_Config", Step::Configure,
     [] {
         const CAN_PortConfig config = {CAN_BAUD_125K, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
         return CAN_Config(kBoard, kPort, &config);
     }},
    {"CAN_ConfigWithoutStructure", Step::Configure,
     [] { return CAN_ConfigWithoutStructure(kBoard, kPort, 0, 0xFFFFFFFF, CAN_BAUD_125K); }},
    {"CAN_SendMsg", Step::Send,
     [] {
         const CAN_Message message = {0, 0, 0x123, 2, {0xDE, 0xAD}};
         return CAN_SendMsg(kBoard, kPort, &message);
     }},
    {"CAN_SendMsgWithOutStruct", Step::Send,
     [] { return CAN_SendMsgWithOutStruct(kBoard, kPort, 0, 0x123, 0, 8, kData); }},
    {"CAN_ReceiveMsg", Step::Receive,
     [] {
         CAN_Message message;
         std::memset(&message, 0xA5, sizeof message);
         const int32_t result = CAN_ReceiveMsg(kBoard, kPort, &message);
         const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&message);
         for (size_t i = 0; i < sizeof message; ++i) EXPECT_EQ(bytes[i], 0xA5) << "record byte " << i;
         return result;
     }},
    {"CAN_ReceiveMsgWithOutStruct", Step::Receive,
     [] {
         uint8_t mode = 7, rtr = 7, dlc = 7, data[8] = {7, 7, 7, 7, 7, 7, 7, 7};
         uint32_t id = 7;
         const int32_t result = CAN_ReceiveMsgWithOutStruct(kBoard, kPort, &mode, &id, &rtr, &dlc, data);
         EXPECT_EQ(mode + rtr + dlc + id, 28u) << "fields written";
         for (uint8_t byte : data) EXPECT_EQ(byte, 7) << "data written";
         return result;
     }},
    {"CAN_Reset", Step::Close, [] { return CAN_Reset(kBoard, kPort); }},
};

// The panel's reaction: its one box (none when `message` is null) and
// whether the poll timer runs afterwards; polling was started before the
// fault.
struct PanelReaction {
    const char* message;
    const char* caption;
    bool polling;
};

constexpr PanelReaction kNoBox = {nullptr, nullptr, true};

struct Fault {
    Op op;
    DWORD code;  // the failing control request, or kAnyCode
    DWORD error;
    unsigned times;
    Step step;
    // Library: every function of the step.
    int32_t result;
    unsigned driverCalls;
    bool portOpenAfter;
    PanelReaction panel;
};

constexpr DWORD kAny = RecordingDriver::kAnyCode;
constexpr unsigned kAlways = RecordingDriver::kAlways;

// The last error is always the driver's: the library adds none of its own
// for a pair that reaches a device.
// One row per fault, its columns kept in line.
// clang-format off
const Fault kFaults[] = {
    // Open: a second attempt follows a first failure.
    {Op::Open, kAny, ERROR_FILE_NOT_FOUND, kAlways, Step::Open, CAN_ERR_OPEN, 2, false, {"4", TEST_PROGRAM_NAME, true}},
    {Op::Open, kAny, ERROR_SHARING_VIOLATION, kAlways, Step::Open, CAN_ERR_OPEN, 2, false, {"4", TEST_PROGRAM_NAME, true}},
    {Op::Open, kAny, ERROR_ACCESS_DENIED, kAlways, Step::Open, CAN_ERR_OPEN, 2, false, {"4", TEST_PROGRAM_NAME, true}},
    {Op::Open, kAny, ERROR_DEV_NOT_EXIST, kAlways, Step::Open, CAN_ERR_OPEN, 2, false, {"4", TEST_PROGRAM_NAME, true}},
    {Op::Open, kAny, ERROR_SHARING_VIOLATION, 1, Step::Open, CAN_OK, 3, true, kNoBox},
    // Time-outs: not checked, the port is open.
    {Op::SetTimeouts, kAny, ERROR_INVALID_PARAMETER, kAlways, Step::Open, CAN_OK, 2, true, kNoBox},
    {Op::SetTimeouts, kAny, ERROR_NOT_SUPPORTED, kAlways, Step::Open, CAN_OK, 2, true, kNoBox},
    // Configuration stops at a refused rate or code; a refused mask goes unreported.
    {Op::IoControl, IOCTL_CAN_SET_BAUD, ERROR_INVALID_PARAMETER, kAlways, Step::Configure, CAN_ERR_BAUD, 1, true,
     {"11", "Configure fail", true}},
    {Op::IoControl, IOCTL_CAN_SET_BAUD, ERROR_NOT_SUPPORTED, kAlways, Step::Configure, CAN_ERR_BAUD, 1, true,
     {"11", "Configure fail", true}},
    {Op::IoControl, IOCTL_CAN_SET_BAUD, ERROR_GEN_FAILURE, kAlways, Step::Configure, CAN_ERR_BAUD, 1, true,
     {"11", "Configure fail", true}},
    {Op::IoControl, IOCTL_CAN_SET_ACC_CODE, ERROR_INVALID_PARAMETER, kAlways, Step::Configure, CAN_ERR_ACC_CODE, 2,
     true, {"9", "Configure fail", true}},
    {Op::IoControl, IOCTL_CAN_SET_ACC_CODE, ERROR_GEN_FAILURE, kAlways, Step::Configure, CAN_ERR_ACC_CODE, 2, true,
     {"9", "Configure fail", true}},
    {Op::IoControl, IOCTL_CAN_SET_ACC_MASK, ERROR_INVALID_PARAMETER, kAlways, Step::Configure, CAN_OK, 3, true,
     kNoBox},
    {Op::IoControl, IOCTL_CAN_SET_ACC_MASK, ERROR_GEN_FAILURE, kAlways, Step::Configure, CAN_OK, 3, true, kNoBox},
    // Send: no retry.
    {Op::Write, kAny, ERROR_INVALID_PARAMETER, kAlways, Step::Send, CAN_ERR_WRITE, 1, true, {"17", TEST_PROGRAM_NAME, true}},
    {Op::Write, kAny, ERROR_WRITE_FAULT, kAlways, Step::Send, CAN_ERR_WRITE, 1, true, {"17", TEST_PROGRAM_NAME, true}},
    {Op::Write, kAny, ERROR_NOT_READY, kAlways, Step::Send, CAN_ERR_WRITE, 1, true, {"17", TEST_PROGRAM_NAME, true}},
    // Receive: an empty queue is the usual answer; anything else stops the polling before its box.
    {Op::Read, kAny, ERROR_NO_DATA, kAlways, Step::Receive, CAN_ERR_READ, 1, true, kNoBox},
    {Op::Read, kAny, ERROR_READ_FAULT, kAlways, Step::Receive, CAN_ERR_READ, 1, true, {"20", TEST_PROGRAM_NAME, false}},
    {Op::Read, kAny, ERROR_NOT_READY, kAlways, Step::Receive, CAN_ERR_READ, 1, true, {"20", TEST_PROGRAM_NAME, false}},
    {Op::Read, kAny, ERROR_INSUFFICIENT_BUFFER, kAlways, Step::Receive, CAN_ERR_READ, 1, true,
     {"20", TEST_PROGRAM_NAME, false}},
    // Close: the port stays open for another try.
    {Op::Close, kAny, ERROR_INVALID_HANDLE, kAlways, Step::Close, CAN_ERR_CLOSE, 1, true, {"", "5", true}},
    {Op::Close, kAny, ERROR_GEN_FAILURE, kAlways, Step::Close, CAN_ERR_CLOSE, 1, true, {"", "5", true}},
};
// clang-format on

std::string Describe(const Fault& fault) {
    static const char* const kOps[] = {"open", "time-outs", "control", "read", "write", "close"};
    std::string text = kOps[static_cast<int>(fault.op)];
    if (fault.code == IOCTL_CAN_SET_BAUD) text += " (rate)";
    if (fault.code == IOCTL_CAN_SET_ACC_CODE) text += " (acceptance code)";
    if (fault.code == IOCTL_CAN_SET_ACC_MASK) text += " (acceptance mask)";
    text += fault.times == kAlways ? " failing always" : " failing " + std::to_string(fault.times) + "x";
    return text + " with " + std::to_string(fault.error);
}

class FaultMatrixTest : public RecordingDriverTest {
protected:
    void CloseAllPorts() {
        driver_->ClearFailures();
        for (uint8_t port = 1; port <= 8; ++port) ASSERT_EQ(CAN_Reset(0, port), CAN_OK);
        driver_->ClearCalls();
    }

    void Inject(const Fault& fault) { driver_->Fail(fault.op, fault.error, fault.times, fault.code); }

    // Whether a send after the fault, with the driver healthy again, reaches the device.
    bool PortReachesDevice() {
        driver_->ClearFailures();
        driver_->ClearCalls();
        const CAN_Message message = {};
        CAN_SendMsg(kBoard, kPort, &message);
        const auto writes = driver_->CallsOf(Op::Write);
        return !writes.empty() && writes.front().device == kDevice;
    }

    void CheckLibrary(const Fault& fault, const LibraryCall& library) {
        SCOPED_TRACE(library.name);
        if (fault.step != Step::Open) {
            ASSERT_EQ(CAN_Init(kBoard, kPort), CAN_OK);
        }
        driver_->ClearCalls();
        Inject(fault);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(library.call(), fault.result);
        EXPECT_EQ(GetLastError(), fault.error);
        EXPECT_EQ(driver_->Calls().size(), fault.driverCalls);
        for (const auto& call : driver_->Calls()) EXPECT_EQ(call.device, kDevice);
        EXPECT_EQ(PortReachesDevice(), fault.portOpenAfter);
        CloseAllPorts();
    }

    void RunPanelStep(CPanelDlg& panel, Step step) {
        switch (step) {
            case Step::Open:
            case Step::Configure: panel.OnOpenPort(); break;
            case Step::Send: panel.OnSend(); break;
            case Step::Receive: panel.OnTimer(CPanelDlg::POLL_TIMER_ID); break;
            case Step::Close: panel.OnClosePort(); break;
        }
    }

    // A fresh panel, its port opened unless the fault hits the open or the
    // configuration, polling started, then the step's handler.
    void CheckPanel(const Fault& fault) {
        SCOPED_TRACE("panel");
        const std::unique_ptr<ObservedPanel> panel = MakePanel();
        if (fault.step != Step::Open && fault.step != Step::Configure) {
            panel->OnOpenPort();
            ASSERT_TRUE(panel->boxes.empty());
        }
        panel->OnReceive();
        Inject(fault);
        RunPanelStep(*panel, fault.step);
        const PanelReaction& expected = fault.panel;
        if (expected.message == nullptr) {
            EXPECT_TRUE(panel->boxes.empty()) << panel->boxes.front().message.toStdString();
        } else {
            ASSERT_EQ(panel->boxes.size(), 1u);
            EXPECT_EQ(panel->boxes[0].message, expected.message);
            EXPECT_EQ(panel->boxes[0].caption, expected.caption);
            EXPECT_EQ(panel->boxes[0].pollingWhenShown, expected.polling) << "timer while the box is shown";
        }
        EXPECT_EQ(panel->PollTimer().isActive(), expected.polling);
        EXPECT_EQ(panel->Frames().rowCount(), 0);
        CloseAllPorts();
    }
};

TEST_F(FaultMatrixTest, EachFailedOperationGivesItsResultStateAndReaction) {
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(Describe(fault));
        for (const LibraryCall& library : kLibraryCalls) {
            if (library.step == fault.step) CheckLibrary(fault, library);
        }
        CheckPanel(fault);
    }
}

}  // namespace
}  // namespace vantrel::test
