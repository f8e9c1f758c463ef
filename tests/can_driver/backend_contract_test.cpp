// SPDX-License-Identifier: MIT
// The contract every backend must keep, built into the suite of each: ports 1
// and 2 are nodes of one bus there (the virtual bus in the driver's tests,
// a shared bus in the shared bus's, vcan0 in the VM's). A close wakes every
// program asleep on the device's wait descriptor, whose number stays the
// device's; and every library call runs on the smallest stack a thread may
// have.
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "can_api.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/win32.h"

namespace telmira::test {
namespace {

constexpr uint8_t kSender = 1;
constexpr uint8_t kReceiver = 2;
// A bound that only a poller left asleep misses.
constexpr int kWakeDeadlineMs = 20000;

class BackendContractTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (uint8_t port : {kSender, kReceiver}) EXPECT_EQ(CAN_Reset(0, port), CAN_OK);
    }

    static void Open(uint8_t port) {
        ASSERT_EQ(CAN_Init(0, port), CAN_OK) << "port " << int{port} << ": last error " << GetLastError();
        ASSERT_EQ(CAN_ConfigWithoutStructure(0, port, 0, 0xFFFFFFFF, CAN_BAUD_500K), CAN_OK);
    }
};

// poll() on the descriptor, on a thread of its own: its revents, or -1.
std::future<int> Poller(int descriptor) {
    return std::async(std::launch::async, [descriptor] {
        pollfd wait{descriptor, POLLIN, 0};
        return poll(&wait, 1, kWakeDeadlineMs) == 1 ? wait.revents : -1;
    });
}

bool Readable(int descriptor) {
    pollfd wait{descriptor, POLLIN, 0};
    return poll(&wait, 1, 0) == 1;
}

TEST_F(BackendContractTest, CloseWakesEveryPollerAndTheNumberStaysTheDevices) {
    Open(kSender);
    Open(kReceiver);
    const int descriptor = telmira_can_wait_descriptor(kReceiver);
    ASSERT_GE(descriptor, 0);
    std::vector<std::future<int>> pollers;
    for (int n = 0; n < 3; ++n) pollers.push_back(Poller(descriptor));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most likely asleep by now; awake is no less valid
    ASSERT_EQ(CAN_Reset(0, kReceiver), CAN_OK);
    for (std::future<int>& poller : pollers) EXPECT_EQ(poller.get(), POLLIN) << "woken by the close";
    CAN_Message message;
    EXPECT_EQ(CAN_ReceiveMsg(0, kReceiver, &message), CAN_ERR_READ);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "the read says the device is closed";
    EXPECT_TRUE(Readable(descriptor)) << "stays readable while the device is closed";

    Open(kReceiver);
    EXPECT_EQ(telmira_can_wait_descriptor(kReceiver), descriptor) << "the device's own number, across the reopen";
    EXPECT_FALSE(Readable(descriptor)) << "nothing waits on the new open";
    std::future<int> poller = Poller(descriptor);
    const CAN_Message sent = {0, 0, 0x2A5, 1, {0x5A}};
    ASSERT_EQ(CAN_SendMsg(0, kSender, &sent), CAN_OK);
    EXPECT_EQ(poller.get(), POLLIN) << "the old number wakes for the new open's frame";
    ASSERT_EQ(CAN_ReceiveMsg(0, kReceiver, &message), CAN_OK) << GetLastError();
    EXPECT_EQ(std::memcmp(&message, &sent, sizeof message), 0);
    EXPECT_FALSE(Readable(descriptor));
}

// On a Linux CAN interface the frames still in the socket are not counted.
#ifdef TELMIRA_CONTRACT_SOCKET_HOLDS_FRAMES
constexpr bool kSocketHoldsFrames = true;
#else
constexpr bool kSocketHoldsFrames = false;
#endif

// A reader that sleeps on the descriptor reads again at once only while
// frames are queued: one past them costs a read that finds nothing, and a
// count short of them strands a frame until the next wake, unless the
// socket holds it and so keeps the descriptor readable. Each send is with
// the receiver before it returns (vcan delivers within the send).
TEST_F(BackendContractTest, FramesQueuedAreThoseAReadReturnsWithoutWaiting) {
    Open(kSender);
    Open(kReceiver);
    const int descriptor = telmira_can_wait_descriptor(kReceiver);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(telmira_can_frames_queued(kReceiver, nullptr), 0);
    constexpr int kFrames = 5;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const CAN_Message sent = {0, 0, 0x100 + i, 1, {static_cast<uint8_t>(i)}};
        ASSERT_EQ(CAN_SendMsg(0, kSender, &sent), CAN_OK);
    }
    ASSERT_EQ(Poller(descriptor).get(), POLLIN);
    if (!kSocketHoldsFrames) {
        EXPECT_EQ(telmira_can_frames_queued(kReceiver, nullptr), kFrames) << "counted as they came, before a read";
    }
    CAN_Message message;
    for (int read = 0; read < kFrames; ++read) {
        ASSERT_EQ(CAN_ReceiveMsg(0, kReceiver, &message), CAN_OK) << "read " << read << ": " << GetLastError();
        const uint32_t id = message.ID;  // the record is packed: no reference to its field
        EXPECT_EQ(id, 0x100u + read);
        const int queued = telmira_can_frames_queued(kReceiver, nullptr);
        const int left = kFrames - 1 - read;
        if (!kSocketHoldsFrames) {
            EXPECT_EQ(queued, left) << "after read " << read;
            continue;
        }
        EXPECT_LE(queued, left) << "after read " << read;
        if (queued < left) {
            EXPECT_EQ(Poller(descriptor).get(), POLLIN) << "the socket's frames end a sleep";
        }
    }
    EXPECT_EQ(CAN_ReceiveMsg(0, kReceiver, &message), CAN_ERR_READ);
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_EQ(telmira_can_frames_queued(kSender, nullptr), 0) << "the sender hears nothing";
    ASSERT_EQ(CAN_Reset(0, kReceiver), CAN_OK);
    EXPECT_EQ(telmira_can_frames_queued(kReceiver, nullptr), -1) << "closed";
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

// What each call returned on the small stack; checked afterwards, since
// the test's own checks need far more stack than the calls under test.
struct SmallStackResults {
    int32_t init[2], config, configPlain, send, sendPlain, receive = -1, receivePlain = -1, emptyReceive;
    DWORD emptyReceiveError;
    int32_t boards;
    uint16_t version;
    int sample;
    uint64_t overruns;
    int receiveTime, framesQueued, busStatus, waitDescriptor;
    int32_t reset[2];
};

// The opens, which may start a thread of the driver.
void Opens(SmallStackResults& r) {
    r.init[0] = CAN_Init(0, kSender);
    r.init[1] = CAN_Init(0, kReceiver);
}

// Every other call of the library and of can_devices.h on the open ports,
// the reads of an empty queue first (on a Linux CAN interface they look
// into the socket).
void EveryOtherCall(SmallStackResults& r) {
    const CAN_PortConfig config = {CAN_BAUD_500K, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
    r.config = CAN_Config(0, kReceiver, &config);
    r.configPlain = CAN_ConfigWithoutStructure(0, kSender, 0, 0xFFFFFFFF, CAN_BAUD_500K);
    CAN_Message message;
    r.emptyReceive = CAN_ReceiveMsg(0, kReceiver, &message);
    r.emptyReceiveError = GetLastError();
    const CAN_Message sent = {0, 0, 0x123, 2, {1, 2}};
    r.send = CAN_SendMsg(0, kSender, &sent);
    const uint8_t data[8] = {3};
    r.sendPlain = CAN_SendMsgWithOutStruct(0, kSender, 1, 0x1234567, 0, 1, data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r.receive != CAN_OK && std::chrono::steady_clock::now() < deadline) {
        r.receive = CAN_ReceiveMsg(0, kReceiver, &message);
    }
    uint8_t mode, rtr, dlc, received[8];
    uint32_t id;
    while (r.receivePlain != CAN_OK && std::chrono::steady_clock::now() < deadline) {
        r.receivePlain = CAN_ReceiveMsgWithOutStruct(0, kReceiver, &mode, &id, &rtr, &dlc, received);
    }
    r.boards = CAN_TotalBoard();
    r.version = CAN_GetDllVersion();
    r.sample = fnTELMIRA();
    r.overruns = telmira_can_receive_overruns(kReceiver);
    timespec time;
    r.receiveTime = telmira_can_receive_time(kReceiver, &time);
    r.framesQueued = telmira_can_frames_queued(kReceiver, &time);
    struct telmira_can_bus_status status;
    r.busStatus = telmira_can_bus_status(kReceiver, &status);
    if (r.busStatus != 0) r.busStatus = static_cast<int>(GetLastError());
    r.waitDescriptor = telmira_can_wait_descriptor(kReceiver);
    r.reset[0] = CAN_Reset(0, kSender);
    r.reset[1] = CAN_Reset(0, kReceiver);
}

// A stack of `size` bytes with an inaccessible page below it, so that an
// overflow ends in SIGSEGV instead of writing over other memory; painted,
// so that how deep a thread went can be read afterwards.
class PaintedStack {
public:
    static constexpr unsigned char kPaint = 0xA5;

    explicit PaintedStack(size_t size) : size_(size), page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        map_ = mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map_ == MAP_FAILED) return;
        mprotect(map_, page_, PROT_NONE);
        std::memset(Base(), kPaint, size_);
    }
    ~PaintedStack() {
        if (map_ != MAP_FAILED) munmap(map_, size_ + page_);
    }

    bool Made() const { return map_ != MAP_FAILED; }
    unsigned char* Base() const { return static_cast<unsigned char*>(map_) + page_; }
    size_t Size() const { return size_; }
    // Bytes from the top down to the deepest one written.
    size_t Used() const {
        size_t untouched = 0;
        while (untouched < size_ && Base()[untouched] == kPaint) ++untouched;
        return size_ - untouched;
    }

private:
    size_t size_;
    size_t page_;
    void* map_;
};

// How deep `work` went on a fresh PTHREAD_STACK_MIN stack, thread start and
// the thread's own records (the C library keeps them at the stack's top)
// included; 0 if no such thread could be made.
template <typename Work>
size_t StackUsedBy(Work work) {
    PaintedStack stack(PTHREAD_STACK_MIN);
    if (!stack.Made()) return 0;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack.Base(), stack.Size());
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        (*static_cast<Work*>(argument))();
        return nullptr;
    };
    const bool made = pthread_create(&thread, &attributes, run, &work) == 0;
    pthread_attr_destroy(&attributes);
    if (!made) return 0;
    pthread_join(thread, nullptr);
    return stack.Used();
}

// Beyond what a thread doing nothing uses. An open may start a thread,
// and the C library's thread start (a new stack, its first allocation)
// alone takes kilobytes; AddressSanitizer's frames are several times as large,
// and its thread start (a bus state read on a controller starts one) larger
// still: there the bound only keeps a batch of frames off the stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMostStackForOpens = 8192;
constexpr size_t kMostStackForCalls = 8192;
#else
constexpr size_t kMostStackForOpens = 6144;
constexpr size_t kMostStackForCalls = 1536;
#endif

// Once on this thread first: the driver's set-up, and the dynamic linker's
// first call of a function of this program (its lazy binding saves the
// vector registers, kilobytes), are not what a call costs.
TEST_F(BackendContractTest, EveryCallRunsOnTheSmallestThreadStack) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps some 900 KiB of its own at each thread's stack top";
#endif
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
        GTEST_SKIP() << "Valgrind runs each thread on a stack of its own making";
    }
    SmallStackResults warmUp{};
    Opens(warmUp);
    EveryOtherCall(warmUp);
    const size_t idle = StackUsedBy([] {});
    ASSERT_GT(idle, 0u) << "no thread on a stack of PTHREAD_STACK_MIN";
    SmallStackResults r{};
    const size_t opens = StackUsedBy([&r] { Opens(r); });
    const size_t calls = StackUsedBy([&r] { EveryOtherCall(r); });
    std::printf("stack: %zu bytes for a thread doing nothing, %zu for the opens, %zu for every other call\n", idle,
                opens, calls);
    EXPECT_LE(opens - idle, kMostStackForOpens);
    EXPECT_LE(calls - idle, kMostStackForCalls);

    EXPECT_EQ(r.init[0], CAN_OK);
    EXPECT_EQ(r.init[1], CAN_OK);
    EXPECT_EQ(r.config, CAN_OK);
    EXPECT_EQ(r.configPlain, CAN_OK);
    EXPECT_EQ(r.emptyReceive, CAN_ERR_READ);
    EXPECT_EQ(r.emptyReceiveError, ERROR_NO_DATA);
    EXPECT_EQ(r.send, CAN_OK);
    EXPECT_EQ(r.sendPlain, CAN_OK);
    EXPECT_EQ(r.receive, CAN_OK);
    EXPECT_EQ(r.receivePlain, CAN_OK);
    EXPECT_GE(r.boards, 0);
    EXPECT_EQ(r.version, CAN_GetDllVersion());
    EXPECT_EQ(r.sample, fnTELMIRA());
    EXPECT_EQ(r.overruns, 0u);
    EXPECT_EQ(r.receiveTime, 0);
    EXPECT_EQ(r.framesQueued, 0);
    EXPECT_TRUE(r.busStatus == 0 || r.busStatus == static_cast<int>(ERROR_NOT_SUPPORTED)) << r.busStatus;
    EXPECT_GE(r.waitDescriptor, 0);
    EXPECT_EQ(r.reset[0], CAN_OK);
    EXPECT_EQ(r.reset[1], CAN_OK);
}

#ifdef TELMIRA_EDGE_CONTROLLER_PORT
// A port on a CAN controller: its rate and bus state are rtnetlink requests
// whose replies take kilobytes, which must not come from the caller's stack.
TEST_F(BackendContractTest, ControllerCallsRunOnTheSmallestThreadStack) {
    constexpr uint8_t kController = TELMIRA_EDGE_CONTROLLER_PORT;
    struct ControllerResults {
        int status = -1;
        int32_t newRate = -1, oldRate = -1;
    };
    const auto calls = [](ControllerResults& r) {
        struct telmira_can_bus_status status;
        r.status = telmira_can_bus_status(kController, &status);
        r.newRate = CAN_ConfigWithoutStructure(0, kController, 0, 0xFFFFFFFF, CAN_BAUD_250K);
        r.oldRate = CAN_ConfigWithoutStructure(0, kController, 0, 0xFFFFFFFF, CAN_BAUD_500K);
    };
    Open(kController);
    ControllerResults warmUp;
    calls(warmUp);
    const size_t idle = StackUsedBy([] {});
    ControllerResults r;
    const size_t used = StackUsedBy([&] { calls(r); });
    std::printf("stack: %zu bytes for a thread doing nothing, %zu for a controller's calls\n", idle, used);
    EXPECT_LE(used - idle, kMostStackForOpens);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.newRate, CAN_OK);
    EXPECT_EQ(r.oldRate, CAN_OK);
    EXPECT_EQ(CAN_Reset(0, kController), CAN_OK);
}
#endif

}  // namespace
}  // namespace telmira::test
