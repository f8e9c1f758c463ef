// SPDX-License-Identifier: MIT
// A program that defines the nine Win32 names of the host layer's calls
// itself (own_win32.c), linked with the installed libraries. The library's
// calls must reach the host layer and its driver, never the program's
// functions; the program's own calls must reach its functions, never the
// host layer. Built twice: with those functions inside the program, where
// they would capture the library's calls, and in a library of the
// program's loaded after the host layer, which would capture the program's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>

#include "can_api.h"
#include "own_win32.h"
#include "pci_tree.h"

// The host layer's last error under its own name, declared as win32.h
// tells a program with a GetLastError of its own to.
extern "C" uint32_t telmira_GetLastError(void);

namespace telmira::test {
namespace {

constexpr uint32_t kErrorNoData = 232;  // the host layer's ERROR_NO_DATA
constexpr const char* kFunctionNames[OWN_WIN32_FUNCTIONS] = {
    "CreateFileW",  "SetCommTimeouts", "DeviceIoControl",      "ReadFile", "WriteFile", "CloseHandle",
    "GetLastError", "SetLastError",    "HalGetBusDataByOffset"};

class OwnWin32Test : public testing::Test {
protected:
    void SetUp() override { std::memset(own_win32_calls, 0, sizeof own_win32_calls); }

    void TearDown() override {
        CAN_Reset(0, 1);
        CAN_Reset(0, 2);
    }

    static void ExpectNoOwnCalls() {
        for (int function = 0; function < OWN_WIN32_FUNCTIONS; ++function) {
            EXPECT_EQ(own_win32_calls[function], 0u) << "the library called the program's " << kFunctionNames[function];
        }
    }
};

TEST_F(OwnWin32Test, LibraryFramesTravelOnTheVirtualBus) {
    for (uint8_t port : {1, 2}) {
        ASSERT_EQ(CAN_Init(0, port), CAN_OK) << "port " << int{port};
        ASSERT_EQ(CAN_ConfigWithoutStructure(0, port, 0x00000000, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK);
    }
    const CAN_Message sent = {1, 0, 0x1ABCDE, 3, {0xDE, 0xAD, 0xBE}};
    ASSERT_EQ(CAN_SendMsg(0, 1, &sent), CAN_OK);
    CAN_Message received{};
    ASSERT_EQ(CAN_ReceiveMsg(0, 2, &received), CAN_OK);
    EXPECT_EQ(std::memcmp(&received, &sent, sizeof sent), 0) << "CAN2: got what CAN1: sent";
    EXPECT_EQ(CAN_ReceiveMsg(0, 2, &received), CAN_ERR_READ) << "one frame sent, one received";
    EXPECT_EQ(telmira_GetLastError(), kErrorNoData);
    EXPECT_EQ(CAN_Reset(0, 1), CAN_OK);
    EXPECT_EQ(CAN_Reset(0, 2), CAN_OK);
    ExpectNoOwnCalls();
}

TEST_F(OwnWin32Test, BoardCountReadsThePciTree) {
    PciTree tree;
    for (PciAddress address : {PciAddress{0, 3, 0}, PciAddress{7, 0, 0}}) {
        tree.AddDevice(address, ConfigSpace(0x10B5, 0x9030));
    }
    // Read at the first configuration read, which no test made before.
    ASSERT_EQ(setenv("TELMIRA_PCI_ROOT", tree.Root().c_str(), 1), 0);
    EXPECT_EQ(CAN_TotalBoard(), 2);
    ExpectNoOwnCalls();
}

TEST_F(OwnWin32Test, ProgramCallsReachTheProgramsFunctions) {
    ASSERT_EQ(CAN_Init(0, 1), CAN_OK);
    CAN_Message frame{};
    ASSERT_EQ(CAN_ReceiveMsg(0, 1, &frame), CAN_ERR_READ);

    SetLastError(77);
    EXPECT_EQ(GetLastError(), 77u) << "the program's last error";
    EXPECT_EQ(telmira_GetLastError(), kErrorNoData) << "the library's, apart from the program's";

    uint32_t count = 0;
    const std::array<std::pair<own_win32_function, std::function<bool()>>, 7> calls = {{
        {OWN_CREATE_FILE, [] { return CreateFileW(L"CAN1:", 0, 0, nullptr, 3, 0, nullptr) == OWN_HANDLE; }},
        {OWN_SET_COMM_TIMEOUTS, [] { return SetCommTimeouts(OWN_HANDLE, nullptr) == OWN_RESULT; }},
        {OWN_DEVICE_IO_CONTROL,
         [&] { return DeviceIoControl(OWN_HANDLE, 0, nullptr, 0, nullptr, 0, &count, nullptr) == OWN_RESULT; }},
        {OWN_READ_FILE, [&] { return ReadFile(OWN_HANDLE, &frame, sizeof frame, &count, nullptr) == OWN_RESULT; }},
        {OWN_WRITE_FILE, [&] { return WriteFile(OWN_HANDLE, &frame, sizeof frame, &count, nullptr) == OWN_RESULT; }},
        {OWN_CLOSE_HANDLE, [] { return CloseHandle(OWN_HANDLE) == OWN_RESULT; }},
        {OWN_HAL_GET_BUS_DATA, [&] { return HalGetBusDataByOffset(4, 0, 0, &count, 0, 4) == OWN_RESULT; }},
    }};
    for (const auto& [function, call] : calls) {
        EXPECT_TRUE(call()) << kFunctionNames[function] << " answered as the program's";
    }
    for (int function = 0; function < OWN_WIN32_FUNCTIONS; ++function) {
        EXPECT_EQ(own_win32_calls[function], 1u) << kFunctionNames[function];
    }
}

}  // namespace
}  // namespace telmira::test
