// SPDX-License-Identifier: MIT
// A bus file changed under its open nodes, as any program of the user can
// change it: the process lives on, the bus's devices fail with the error
// of a device that has gone, reported once each, and the other devices
// work on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "bus_protocol.h"
#include "can_api.h"
#include "private_runtime.h"
#include "shared_bus/shared_bus_layout.h"
#include "telmira_platform/can_devices.h"

namespace telmira::test {
namespace {

constexpr off_t kBusSize = sizeof(platform::can::SharedBusMemory);
constexpr off_t kPage = 4096;

struct FileChange {
    const char* name;
    std::function<void(const std::string& path)> change;
    std::string says;
    // What a device may say instead: one that touched the file, or looked
    // at it, in a moment it had lost its pages saw it shrink.
    std::string orSays = {};
};

void Resize(const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }

// Four zero bytes written in place at each of `offsets`.
void Zero(const std::string& path, std::initializer_list<std::size_t> offsets) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint32_t zero = 0;
    for (std::size_t offset : offsets) {
        EXPECT_EQ(pwrite(fd, &zero, sizeof zero, static_cast<off_t>(offset)), static_cast<ssize_t>(sizeof zero));
    }
    close(fd);
}

// The bus's mark, the header's first field.
void ClearMark(const std::string& path) { Zero(path, {offsetof(platform::can::SharedBusMemory, header.magic)}); }

// The states of the first two nodes, CAN1:'s and CAN2:'s, set free.
void FreeTheFirstNodes(const std::string& path) {
    Zero(path, {offsetof(platform::can::SharedBusMemory, nodes[0].state),
                offsetof(platform::can::SharedBusMemory, nodes[1].state)});
}

void Replace(const std::string& path) {
    std::filesystem::copy_file(path, path + ".new");
    std::filesystem::rename(path + ".new", path);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class BusFileChangeTest : public ::testing::Test {
protected:
    // CAN1: and CAN2: on the bus "pair", CAN5: and CAN8: on the virtual bus.
    static constexpr uint8_t kPorts[] = {1, 2, 5, 8};

    void SetUp() override { OpenPorts(); }
    void TearDown() override { ClosePorts(); }

    static void OpenPorts() {
        for (uint8_t port : kPorts) {
            ASSERT_EQ(CAN_Init(0, port), CAN_OK) << "port " << int{port};
            ASSERT_EQ(CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK);
        }
    }
    // The changed file goes too, so that the next open makes a new bus.
    static void ClosePorts() {
        for (uint8_t port : kPorts) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
        std::filesystem::remove(BusFile("pair"));
    }

    static bool Passes(uint8_t from, uint8_t to) {
        const CAN_Message sent = SequenceFrame(0x123, 42);
        CAN_Message got;
        return CAN_SendMsg(0, from, &sent) == CAN_OK && CAN_ReceiveMsg(0, to, &got) == CAN_OK && SequenceOf(got) == 42;
    }

    static std::chrono::steady_clock::time_point Deadline() {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangDeadlineMs);
    }

    // Sends on CAN1: until a send fails, as a program sending on would.
    // False on a hang.
    static bool SendUntilRefused() {
        const auto deadline = Deadline();
        const CAN_Message message = SequenceFrame(0x123, 0);
        while (CAN_SendMsg(0, 1, &message) == CAN_OK) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Reads CAN2: until a read fails otherwise than for want of a frame,
    // asleep in poll() while none waits, as a program reading on would: the
    // frames sent before CAN1: noticed the change come first. False on a
    // hang.
    static bool ReadUntilRefused() {
        const auto deadline = Deadline();
        for (;;) {
            CAN_Message message;
            if (CAN_ReceiveMsg(0, 2, &message) == CAN_OK) continue;
            if (GetLastError() != ERROR_NO_DATA) return true;
            pollfd wait{telmira_can_wait_descriptor(2), POLLIN, 0};
            if (poll(&wait, 1, kHangDeadlineMs) != 1 || std::chrono::steady_clock::now() > deadline) return false;
        }
    }
};

TEST_F(BusFileChangeTest, ANodeWhoseFileChangedFailsAndTheProcessLivesOn) {
    const FileChange cases[] = {
        {"emptied", [](const std::string& path) { Resize(path, 0); }, "shrank to 0 bytes"},
        {"cut to its first page", [](const std::string& path) { Resize(path, kPage); },
         "shrank to " + std::to_string(kPage) + " bytes"},
        {"cut by its last page", [](const std::string& path) { Resize(path, kBusSize - kPage); },
         "shrank to " + std::to_string(kBusSize - kPage) + " bytes"},
        {"emptied and given its size back",
         [](const std::string& path) {
             Resize(path, 0);
             Resize(path, kBusSize);
         },
         "no longer holds the device's node", "shrank to 0 bytes"},
        {"its header overwritten", ClearMark, "no longer holds the device's node"},
        {"its nodes freed", FreeTheFirstNodes, "no longer holds the device's node"},
        {"grown", [](const std::string& path) { Resize(path, kBusSize + kPage); },
         "grew to " + std::to_string(kBusSize + kPage) + " bytes"},
        {"removed", [](const std::string& path) { std::filesystem::remove(path); }, "was removed"},
        {"replaced", Replace, "is another file now"},
    };
    for (const FileChange& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Passes(1, 2));
        ::testing::internal::CaptureStderr();
        bool woken = false;
        std::thread poller([&woken] {
            pollfd wait{telmira_can_wait_descriptor(2), POLLIN, 0};
            woken = poll(&wait, 1, kHangDeadlineMs) == 1;
        });
        c.change(BusFile("pair"));
        poller.join();

        const bool sendRefused = SendUntilRefused();
        const DWORD sendError = GetLastError();
        const bool readRefused = ReadUntilRefused();
        const DWORD readError = GetLastError();
        CAN_Message message;
        const int32_t readAgain = CAN_ReceiveMsg(0, 2, &message);
        const int32_t sentAgain = CAN_SendMsg(0, 1, &message);
        const std::string said = ::testing::internal::GetCapturedStderr();

        EXPECT_TRUE(woken) << "a poller of the device wakes to read the error";
        EXPECT_TRUE(sendRefused);
        EXPECT_EQ(sendError, ERROR_DEV_NOT_EXIST);
        EXPECT_TRUE(readRefused);
        EXPECT_EQ(readError, ERROR_DEV_NOT_EXIST);
        EXPECT_EQ(readAgain, CAN_ERR_READ);
        EXPECT_EQ(sentAgain, CAN_ERR_WRITE);
        const auto reports = [&](const std::string& device) {
            const std::string left = "\"" + BusFile("pair") + "\" ";
            const std::string end = ": the device has left its bus";
            return Occurrences(said, device + left + c.says + end) +
                   (c.orSays.empty() ? 0 : Occurrences(said, device + left + c.orSays + end));
        };
        EXPECT_EQ(reports("CAN1: (@pair): "), 1u) << said;
        EXPECT_EQ(reports("CAN2: (@pair): "), 1u) << said;
        EXPECT_TRUE(Passes(5, 8)) << "the other devices work on";

        ClosePorts();
        OpenPorts();
    }
}

// A send asleep in the kernel waiting for the bus lock when the file is
// emptied: the holder can no longer release it where the sleeper waits, yet
// the send ends. The holder here is the test itself, as a live process
// holds the lock: the byte of a locker of its own through a descriptor of
// its own, and the lock's word naming that locker.
TEST_F(BusFileChangeTest, ASendWaitingForTheLockOfAnEmptiedFileEnds) {
    const int fd = open(BusFile("pair").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = mmap(nullptr, kBusSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto& bus = *static_cast<platform::can::SharedBusMemory*>(mapped);
    constexpr uint32_t kLocker = platform::can::kBusLockers;  // the last, which the devices do not reach
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = platform::can::LockerByteOffset(kLocker);
    byte.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &byte), 0);
    uint32_t word = bus.header.lock.load();
    ASSERT_EQ(platform::can::LockHolder(word), 0u);
    ASSERT_TRUE(bus.header.lock.compare_exchange_strong(word, platform::can::TakenLockWord(word, kLocker)));

    std::promise<std::pair<int32_t, DWORD>> sent;
    std::future<std::pair<int32_t, DWORD>> result = sent.get_future();
    std::thread sender([&sent] {
        const CAN_Message message = SequenceFrame(0x123, 0);
        const int32_t code = CAN_SendMsg(0, 1, &message);
        sent.set_value({code, GetLastError()});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // asleep in the lock by then, as a rule
    ::testing::internal::CaptureStderr();
    Resize(BusFile("pair"), 0);
    if (result.wait_for(std::chrono::milliseconds(kHangDeadlineMs)) != std::future_status::ready) {
        std::fprintf(stderr, "the send waits on for the lock of an emptied bus file\n");
        std::_Exit(1);  // nothing else can end the sender's wait
    }
    sender.join();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.get(), (std::pair<int32_t, DWORD>{CAN_ERR_WRITE, ERROR_DEV_NOT_EXIST}));
    munmap(mapped, kBusSize);
    close(fd);
}

}  // namespace
}  // namespace telmira::test
