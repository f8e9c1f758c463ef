// SPDX-License-Identifier: MIT
// The host layer's device files: names, handles and the last error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "recording_driver.h"

namespace telmira::test {
namespace {

using DeviceFilesTest = RecordingDriverTest;

// Exercises the Win32-style file calls for device names such as "CAN1:", from opening through
// reads, writes and control requests to closing. Open() asks for an existing device with read and
// write access and shared use, and gives INVALID_HANDLE_VALUE on failure, with the reason in the
// last error. The fixture tests use driver_ to see which requests get through and to make some
// fail. The plain tests below them use the built-in devices, several threads or a prefix without a
// driver.
HANDLE Open(LPCWSTR name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A device name is the prefix in either case, a short run of digits and a closing colon, with
// nothing after it. "CAN12:" opens device 12, while "CAN1234:" has too many digits.
TEST_F(DeviceFilesTest, NameSelectsPrefixAndIndex) {
    const struct {
        LPCWSTR name;
        bool isDeviceName;
        unsigned index;
    } cases[] = {
        {L"CAN1:", true, 1}, {L"can7:", true, 7},     {L"CAN12:", true, 12}, {L"CAN0:", true, 0},
        {L"CAN:", false, 0}, {L"CAN1", false, 0},     {L"CAN1:x", false, 0}, {L"1:", false, 0},
        {L"", false, 0},     {L"CAN1234:", false, 0}, {L"COM1:", false, 0},
    };
    for (const auto& c : cases) {
        driver_->ClearCalls();
        // Clears the last error, so that a code seen below was set by this round's call.
        SetLastError(ERROR_SUCCESS);
        HANDLE handle = Open(c.name);
        if (!c.isDeviceName) {
            EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
            EXPECT_TRUE(driver_->Calls().empty());
            continue;
        }
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(driver_->CallsOf(Op::Open).at(0).device, c.index);
        EXPECT_TRUE(CloseHandle(handle));
    }
    EXPECT_EQ(Open(nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceFilesTest, ClosedAndUnknownHandlesFailAsInvalid) {
    HANDLE handle = Open(L"CAN3:");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(handle));
    uint8_t record[15] = {};
    // Starts at a value other than 0, so the 0 expected below shows that a failed read resets the
    // count.
    DWORD count = 99;
    COMMTIMEOUTS timeouts{};
    DWORD value = 0;
    // The cast gives the three elements one type, which the braced list needs for deduction.
    for (HANDLE bad : {handle, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ReadFile(bad, record, sizeof record, &count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(WriteFile(bad, record, sizeof record, &count, nullptr));
        EXPECT_FALSE(DeviceIoControl(bad, 0x001B0068, &value, 1, nullptr, 0, nullptr, nullptr));
        EXPECT_FALSE(SetCommTimeouts(bad, &timeouts));
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // The one call is the valid close at the top; closes of bad handles end before the driver.
    EXPECT_EQ(driver_->CallsOf(Op::Close).size(), 1u);
}

// The driver refuses the first close only. Had the handle been dropped at that point, the second
// close would fail as invalid.
TEST_F(DeviceFilesTest, FailedCloseKeepsTheHandle) {
    HANDLE handle = Open(L"CAN2:");
    driver_->Fail(Op::Close, ERROR_GEN_FAILURE, 1);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(DeviceFilesTest, HandlesAreNotReused) {
    HANDLE first = Open(L"CAN1:");
    ASSERT_TRUE(CloseHandle(first));
    HANDLE second = Open(L"CAN1:");
    EXPECT_NE(first, second);
    EXPECT_TRUE(CloseHandle(second));
}

TEST_F(DeviceFilesTest, OpenHandlesAreBoundedAndSlotsReusedSafely) {
    std::vector<HANDLE> handles;
    for (HANDLE handle = Open(L"CAN1:"); handle != INVALID_HANDLE_VALUE; handle = Open(L"CAN1:")) {
        handles.push_back(handle);
        // Ends the loop if opens never start to fail.
        ASSERT_LE(handles.size(), 100000u) << "the table must be bounded";
    }
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_GE(handles.size(), 256u);

    // The table is full, so the place freed here is the only one the next open can take. The new
    // handle must still differ in value, or the old one would reach the newly opened device.
    HANDLE released = handles.back();
    handles.pop_back();
    ASSERT_TRUE(CloseHandle(released));
    HANDLE reopened = Open(L"CAN2:");
    ASSERT_NE(reopened, INVALID_HANDLE_VALUE);
    EXPECT_NE(reopened, released);
    DWORD value = 0;
    EXPECT_FALSE(DeviceIoControl(released, 0x001B0068, &value, 1, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(driver_->CallsOf(Op::IoControl).size(), 0u) << "a stale handle reaches no device";
    handles.push_back(reopened);
    for (HANDLE handle : handles) EXPECT_TRUE(CloseHandle(handle));
}

// Far beyond what the opens and closes take on a loaded machine: only a hang
// misses it.
constexpr auto kHangDeadline = std::chrono::seconds(60);

// Pollers on the built-in devices keep the table busy with requests; a
// steady stream of readers must not keep an open or a close waiting.
TEST(HandleTableTest, OpensAndClosesFinishWhileManyThreadsPoll) {
    constexpr int kPollers = 32;
    constexpr int kOpens = 1000;
    // The threads count surprises here and the test checks the sum once they have ended.
    std::atomic<bool> stop{false};
    std::atomic<int> polling{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < kPollers; ++i) {
        // The index is captured by value, because the loop changes it while the threads start.
        pollers.emplace_back([&, i] {
            // Spreads 32 pollers over CAN1: to CAN8:, four on each. For i = 9, 9 % 8 = 1 gives the
            // digit 2.
            const wchar_t name[] = {L'C', L'A', L'N', static_cast<wchar_t>(L'1' + i % 8), L':', 0};
            HANDLE handle = Open(name);
            // A failed open is only counted. Leaving here would keep the number of pollers short
            // and the others waiting forever.
            if (handle == INVALID_HANDLE_VALUE) ++unexpected;
            // All open before any polls, so that only the opens below can starve.
            ++polling;
            while (polling.load() < kPollers) std::this_thread::yield();
            uint8_t record[15];
            DWORD count = 0;
            while (!stop.load()) {
                // Nothing is sent to these devices, so each read must fail with ERROR_NO_DATA; a
                // success or another error is counted.
                if (ReadFile(handle, record, sizeof record, &count, nullptr) || GetLastError() != ERROR_NO_DATA)
                    ++unexpected;
            }
            if (!CloseHandle(handle)) ++unexpected;
        });
    }
    while (polling.load() < kPollers) std::this_thread::yield();
    // Runs in a thread of its own, so that the test can give up waiting at the deadline. It stops
    // at the first failure and returns the number of rounds done.
    std::future<int> opened = std::async(std::launch::async, [] {
        int done = 0;
        for (; done < kOpens; ++done) {
            HANDLE handle = Open(L"CAN3:");
            if (handle == INVALID_HANDLE_VALUE || !CloseHandle(handle)) break;
        }
        return done;
    });
    const bool finished = opened.wait_for(kHangDeadline) == std::future_status::ready;
    // The pollers stop before get() is called. If they were starving the opens, this lets the
    // other thread finish, so the test fails instead of hanging.
    stop = true;
    for (std::thread& poller : pollers) poller.join();
    EXPECT_TRUE(finished) << "opens and closes starved by " << kPollers << " pollers";
    EXPECT_EQ(opened.get(), kOpens);
    EXPECT_EQ(unexpected.load(), 0);
}

TEST(LastErrorTest, IsKeptPerThread) {
    SetLastError(ERROR_NO_DATA);
    // Starts at a value other than ERROR_SUCCESS, so the check shows that the new thread really
    // read its own, still clear, last error.
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_GEN_FAILURE);
    });
    // Joining first makes seenByOther readable without a race and puts the other thread's
    // SetLastError() before the final check.
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

// The name is well formed, yet the error is the same as for a malformed one.
TEST(DriverRegistrationTest, PrefixWithoutADriverHasNoDevices) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Open(L"XYZ1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace telmira::test
