// SPDX-License-Identifier: MIT
// The built-in CAN driver through the platform's device-file calls: which
// devices exist, rates, control lengths and codes, record lengths, access
// and sharing.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "control_codes.h"
#include "telmira_platform/can_driver.h"

namespace telmira::test {
namespace {

namespace can = platform::can;

// Drives the CAN driver through CreateFileW, DeviceIoControl, ReadFile, WriteFile and CloseHandle,
// without the CAN library in between. Open and Control wrap the usual calls, and
// DriverRequestsTest holds CAN6: as sender and CAN7: as receiver, so a record written to one can
// be read from the other. Tests that need other rights or sharing modes open further handles
// themselves. The assertions here tie the driver's control codes to those of control_codes.h at
// compile time, so a change on one side alone does not build.
static_assert(can::kSetBitRate == IOCTL_CAN_SET_BAUD);
static_assert(can::kSetAcceptanceCode == IOCTL_CAN_SET_ACC_CODE);
static_assert(can::kSetAcceptanceMask == IOCTL_CAN_SET_ACC_MASK);

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The defaults ask for both rights and share both, so repeated opens of one device succeed unless
// a test narrows them.
HANDLE Open(LPCWSTR name, DWORD access = kReadWrite, DWORD share = kShareAll) {
    return CreateFileW(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The way the library sends a control value: its address with length 1.
BOOL Control(HANDLE device, DWORD code, DWORD value) {
    // The length is 1 although the driver reads all four bytes of the value at that address, so
    // the pointer must lead to a whole DWORD.
    return DeviceIoControl(device, code, &value, 1, nullptr, 0, nullptr, nullptr);
}

// Bytes 2 and 3 hold the ID, low byte first, so 23 01 is 0x123; byte 6 gives two data bytes, and
// these begin at byte 7.
const uint8_t kRecord[15] = {0, 0, 0x23, 0x01, 0, 0, 2, 0xDE, 0xAD, 0, 0, 0, 0, 0, 0};

// Opens the two devices before each test and closes them after it. GoogleTest runs TearDown even
// when SetUp fails, so the handles start as INVALID_HANDLE_VALUE and those never opened are passed
// over.
class DriverRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(handles_[0] = Open(L"CAN6:"), INVALID_HANDLE_VALUE);
        ASSERT_NE(handles_[1] = Open(L"CAN7:"), INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        for (HANDLE handle : handles_) {
            if (handle != INVALID_HANDLE_VALUE) {
                EXPECT_TRUE(CloseHandle(handle));
            }
        }
    }
    HANDLE sender() const { return handles_[0]; }
    HANDLE receiver() const { return handles_[1]; }

private:
    HANDLE handles_[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};  // CAN6:, CAN7:
};

TEST(CanDevices, OnlyCan1ToCan8Exist) {
    for (LPCWSTR name : {L"CAN0:", L"CAN9:", L"CAN10:", L"CAN999:"}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    for (LPCWSTR name : {L"CAN1:", L"can8:"}) {
        HANDLE handle = Open(name);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(handle));
        // The second close must fail cleanly with ERROR_INVALID_HANDLE and not act on a handle
        // already given back.
        EXPECT_FALSE(CloseHandle(handle)) << "a handle closes once";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(DriverRequestsTest, BitRates) {
    for (DWORD rate : {10000u, 20000u, 50000u, 100000u, 125000u, 250000u, 500000u, 800000u, 1000000u}) {
        EXPECT_TRUE(Control(sender(), can::kSetBitRate, rate)) << rate;
    }
    // 125001 and 999999 lie next to supported rates and are still refused, so a rate is matched
    // exactly and not rounded.
    for (DWORD rate : {0u, 9999u, 5000u, 33333u, 83333u, 125001u, 999999u, 1000001u, 2000000u, 0xFFFFFFFFu}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(Control(sender(), can::kSetBitRate, rate)) << rate;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << rate;
    }
}

TEST_F(DriverRequestsTest, ControlValueIsThe32BitsAtTheInputAddress) {
    // Mask 0 with code 0x00006024 passes only ID 0x123 (data bytes 0 and 1 must be 0).
    DWORD code = 0x00006024, mask = 0;
    // Length 1 must still set all 32 bits. If only the byte 0x24 were taken, the code would be
    // 0x00000024, which with mask 0 asks for ID 0x120, and the 0x123 record below would not
    // arrive.
    EXPECT_TRUE(DeviceIoControl(receiver(), can::kSetAcceptanceCode, &code, 1, nullptr, 0, nullptr, nullptr));
    // The true length of 4 works as well, so the length does not decide how much of the value is
    // read.
    EXPECT_TRUE(DeviceIoControl(receiver(), can::kSetAcceptanceMask, &mask, sizeof mask, nullptr, 0, nullptr, nullptr));
    uint8_t record[15];
    std::memcpy(record, kRecord, sizeof record);
    // Mask 0 also compares the first two data bytes with the upper half of the code, which is 0,
    // so DE AD would be refused.
    record[7] = record[8] = 0;
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(sender(), record, sizeof record, &count, nullptr));
    record[2] = 0x24;  // ID 0x124
    ASSERT_TRUE(WriteFile(sender(), record, sizeof record, &count, nullptr));
    uint8_t received[15] = {};
    ASSERT_TRUE(ReadFile(receiver(), received, sizeof received, &count, nullptr));
    EXPECT_EQ(received[2], 0x23);
    EXPECT_FALSE(ReadFile(receiver(), received, sizeof received, &count, nullptr)) << "0x124 was filtered out";

    SetLastError(ERROR_SUCCESS);
    // Length 0 is refused even with a good address, and the next call shows that a null address is
    // refused even with length 1.
    EXPECT_FALSE(DeviceIoControl(receiver(), can::kSetAcceptanceCode, &code, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeviceIoControl(receiver(), can::kSetAcceptanceCode, nullptr, 1, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The function number starts at bit 2 of a control code, so adding 4 * 3 moves three functions
    // on.
    EXPECT_FALSE(Control(receiver(), can::kSetBitRate + 4 * 3, 0)) << "function 29";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

// `size` bytes that end where an inaccessible page begins, so that reading
// past them faults in any build.
class BytesBeforeAGuardPage {
public:
    explicit BytesBeforeAGuardPage(size_t size) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* pages = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::runtime_error("mmap");
        pages_ = static_cast<uint8_t*>(pages);
        if (mprotect(pages_ + page_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect");
        // Places the bytes at the very end of the readable page; size must not exceed one page.
        // With size 1, a four-byte read from here would run three bytes into the guard page and
        // fault.
        bytes_ = pages_ + page_ - size;
    }
    ~BytesBeforeAGuardPage() { munmap(pages_, 2 * page_); }
    // A copy would unmap the same pages a second time.
    BytesBeforeAGuardPage(const BytesBeforeAGuardPage&) = delete;
    BytesBeforeAGuardPage& operator=(const BytesBeforeAGuardPage&) = delete;
    uint8_t* data() const { return bytes_; }

private:
    size_t page_;
    uint8_t* pages_ = nullptr;
    uint8_t* bytes_ = nullptr;
};

// Only a known request's value is read: an unknown code with a short input
// fails without touching more than it was given.
TEST_F(DriverRequestsTest, AnUnknownControlCodeIsRefusedBeforeItsInputIsRead) {
    const BytesBeforeAGuardPage input(1);
    input.data()[0] = 0;
    // Tries codes just beside the known ones as well as the extremes. The DWORD casts give the
    // list one element type, which its deduction needs.
    for (DWORD code : {DWORD{0}, can::kSetBitRate + 4 * 3, can::kSetBitRate - 4, DWORD{0xFFFFFFFF}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(DeviceIoControl(receiver(), code, input.data(), 1, nullptr, 0, nullptr, nullptr)) << code;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION) << code;
    }
}

TEST_F(DriverRequestsTest, ReadsAndWritesMoveWholeRecords) {
    DWORD count = 99;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WriteFile(sender(), kRecord, 14, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    uint8_t twoRecords[30] = {};
    std::memcpy(twoRecords, kRecord, sizeof kRecord);
    // Two whole records in one write are refused outright, not sent as two frames or cut down to
    // the first.
    EXPECT_FALSE(WriteFile(sender(), twoRecords, sizeof twoRecords, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(WriteFile(sender(), kRecord, sizeof kRecord, &count, nullptr));
    EXPECT_EQ(count, 15u);

    uint8_t small[14];
    // A buffer one byte too small must fail without taking the frame from the queue; the next read
    // proves it is still there.
    EXPECT_FALSE(ReadFile(receiver(), small, sizeof small, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    uint8_t large[20];
    // The record ends in zeros, so a filler of 0xEE makes a write past byte 14 visible.
    std::memset(large, 0xEE, sizeof large);
    ASSERT_TRUE(ReadFile(receiver(), large, sizeof large, &count, nullptr)) << "the frame stayed queued";
    EXPECT_EQ(count, 15u);
    EXPECT_EQ(std::memcmp(large, kRecord, sizeof kRecord), 0);
    EXPECT_EQ(large[15], 0xEE) << "one record, nothing beyond";
    // Just one good write was made, so a second frame here would have come from one of the refused
    // ones.
    EXPECT_FALSE(ReadFile(receiver(), large, sizeof large, &count, nullptr)) << "nothing written twice";
}

TEST_F(DriverRequestsTest, TimeoutsAreAccepted) {
    COMMTIMEOUTS timeouts = {1, 2, 3, 4, 5};
    EXPECT_TRUE(SetCommTimeouts(sender(), &timeouts));
}

TEST_F(DriverRequestsTest, AccessRightsOfAHandle) {
    // Uses CAN4: and CAN5: because the fixture already holds CAN6: and CAN7: with both rights.
    HANDLE readOnly = Open(L"CAN5:", GENERIC_READ);
    HANDLE writeOnly = Open(L"CAN4:", GENERIC_WRITE);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    uint8_t record[15];
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WriteFile(readOnly, kRecord, sizeof kRecord, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(WriteFile(writeOnly, kRecord, sizeof kRecord, &count, nullptr));
    EXPECT_FALSE(ReadFile(writeOnly, record, sizeof record, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Reads the record that the write-only handle sent, so each handle is shown to work for the
    // right it does have.
    EXPECT_TRUE(ReadFile(readOnly, record, sizeof record, &count, nullptr));
    EXPECT_TRUE(Control(readOnly, can::kSetBitRate, 125000)) << "control needs no access right";
    EXPECT_TRUE(CloseHandle(readOnly));
    EXPECT_TRUE(CloseHandle(writeOnly));
}

TEST_F(DriverRequestsTest, HandlesOfOneDeviceShareItsNode) {
    HANDLE second = Open(L"CAN7:");
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    uint8_t record[15];
    ASSERT_TRUE(WriteFile(second, kRecord, sizeof kRecord, &count, nullptr));
    // A device does not hear its own frames, even when they were sent through another of its
    // handles.
    EXPECT_FALSE(ReadFile(receiver(), record, sizeof record, &count, nullptr)) << "the device sent it";
    ASSERT_TRUE(ReadFile(sender(), record, sizeof record, &count, nullptr));
    ASSERT_TRUE(WriteFile(sender(), kRecord, sizeof kRecord, &count, nullptr));
    EXPECT_TRUE(ReadFile(second, record, sizeof record, &count, nullptr)) << "one queue per device";
    // The frame was taken through the other handle, and no copy is kept for this one.
    EXPECT_FALSE(ReadFile(receiver(), record, sizeof record, &count, nullptr));
    EXPECT_TRUE(CloseHandle(second));
    // Closing one of two handles must not close the node, so the remaining handle still receives.
    ASSERT_TRUE(WriteFile(sender(), kRecord, sizeof kRecord, &count, nullptr));
    EXPECT_TRUE(ReadFile(receiver(), record, sizeof record, &count, nullptr)) << "the device stays open";
}

TEST(CanDevices, SharingModes) {
    HANDLE exclusive = Open(L"CAN3:", kReadWrite, 0);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Open(L"CAN3:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(CloseHandle(exclusive));

    // Sharing is checked both ways: a new open may ask only for what the existing handles share,
    // and must itself share what they already use.
    HANDLE sharesRead = Open(L"CAN3:", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(sharesRead, INVALID_HANDLE_VALUE);
    HANDLE reader = Open(L"CAN3:", GENERIC_READ, kShareAll);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "a reader where reading is shared";
    EXPECT_EQ(Open(L"CAN3:", kReadWrite, kShareAll), INVALID_HANDLE_VALUE) << "writing is not shared";
    // Asks only for reading, which is shared, but shares nothing while two handles are reading.
    EXPECT_EQ(Open(L"CAN3:", GENERIC_READ, 0), INVALID_HANDLE_VALUE) << "must share the readers' read";
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_TRUE(CloseHandle(sharesRead));

    HANDLE a = Open(L"CAN3:");
    HANDLE b = Open(L"CAN3:");
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_NE(b, INVALID_HANDLE_VALUE) << "the library's open mode shares everything";
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
}

TEST(CanDevices, OpenThatFindsNoFreeHandleLeavesTheDeviceUnshared) {
    std::vector<HANDLE> handles;
    // Opens CAN3: until the handles run out. The last call made is the failed open, so the error
    // read next is its own.
    for (HANDLE handle; (handle = Open(L"CAN3:")) != INVALID_HANDLE_VALUE;) handles.push_back(handle);
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
    // At least one open worked, so the loop ended for want of handles and not because CAN3: could
    // not be opened.
    ASSERT_FALSE(handles.empty());
    for (HANDLE handle : handles) ASSERT_TRUE(CloseHandle(handle));
    // An exclusive open succeeds only when no other use of the device is counted, so a share left
    // behind by the refused open would make it fail.
    HANDLE exclusive = Open(L"CAN3:", kReadWrite, 0);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "the refused open holds no share of CAN3:";
    EXPECT_TRUE(CloseHandle(exclusive));
}

}  // namespace
}  // namespace telmira::test
