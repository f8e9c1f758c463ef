// SPDX-License-Identifier: MIT
// A program that uses the library while the process exits, in the ways
// programs do: threads still polling when main returns, an atexit handler
// registered before the first CAN_Init, a global object whose destructor
// sends. Each call made during exit must give what it gives before exit;
// a different result exits with kMismatch.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "can_api.h"
#include "telmira_platform/win32.h"

namespace {

constexpr int kMismatch = 3;
constexpr uint8_t kBoard = 0;
constexpr uint8_t kPort = 1;
constexpr int kPollers = 4;

void Expect(const char* call, int32_t got, int32_t expected) {
    if (got == expected) return;
    fprintf(stderr, "%s gave %d during exit, %d before\n", call, static_cast<int>(got), static_cast<int>(expected));
    _exit(kMismatch);
}

// An idle port's receive: no frame, ERROR_NO_DATA, before and during exit.
void PollOnce() {
    CAN_Message message;
    const int32_t result = CAN_ReceiveMsg(kBoard, kPort, &message);
    Expect("CAN_ReceiveMsg", result, CAN_ERR_READ);
    Expect("CAN_ReceiveMsg's last error", static_cast<int32_t>(GetLastError()), ERROR_NO_DATA);
}

int PollersAtExit() {
    Expect("CAN_Init", CAN_Init(kBoard, kPort), CAN_OK);
    std::atomic<int> started{0};
    for (int i = 0; i < kPollers; ++i) {
        std::thread([&started] {
            PollOnce();
            ++started;
            for (;;) PollOnce();
        }).detach();
    }
    while (started.load() < kPollers) std::this_thread::yield();
    return 0;
}

void ClosePorts() { Expect("CAN_Reset", CAN_Reset(kBoard, kPort), CAN_OK); }

int ResetInAtexitHandler() {
    atexit(ClosePorts);
    Expect("CAN_Init", CAN_Init(kBoard, kPort), CAN_OK);
    return 0;
}

const CAN_Message kMessage = {0, 0, 0x123, 2, {0xDE, 0xAD}};

// Constructed before main, so destroyed after anything the library makes.
struct SendsWhenDestroyed {
    bool armed = false;
    ~SendsWhenDestroyed() {
        if (armed) Expect("CAN_SendMsg", CAN_SendMsg(kBoard, kPort, &kMessage), CAN_OK);
    }
} sendsWhenDestroyed;

int SendInGlobalDestructor() {
    Expect("CAN_Init", CAN_Init(kBoard, kPort), CAN_OK);
    Expect("CAN_SendMsg", CAN_SendMsg(kBoard, kPort, &kMessage), CAN_OK);
    sendsWhenDestroyed.armed = true;
    return 0;
}

const struct {
    std::string_view name;
    int (*run)();
} kCases[] = {
    {"pollers", PollersAtExit},
    {"atexit", ResetInAtexitHandler},
    {"destructor", SendInGlobalDestructor},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        for (const auto& c : kCases) {
            if (c.name == argv[1]) return c.run();
        }
    }
    fprintf(stderr, "usage: %s pollers|atexit|destructor\n", argv[0]);
    return 2;
}
