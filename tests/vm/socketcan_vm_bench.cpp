// SPDX-License-Identifier: MIT
// Runs inside the test VM, in place of the guest tests: the library's
// receive and send rates on vcan0 against a plain loop on a raw CAN socket,
// and the median time from a frame's arrival to a poll() on the device's
// descriptor waking. A plain program rather than a Google Benchmark one: a
// flood from cangen is one measurement, not a loop of iterations.
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "can_api.h"
#include "telmira_platform/can_devices.h"
#include "telmira_platform/can_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kFlood = 50000;
constexpr unsigned kSent = 50000;
constexpr unsigned kWakes = 400;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

int RawSocket() {
    const int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(if_nametoindex("vcan0"));
    const int buffer = 1 << 24;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

std::thread Flood() {
    return std::thread([] {
        std::system(("cangen vcan0 -g 0 -p 10 -n " + std::to_string(kFlood)).c_str());
    });
}

// Frames per second from the first frame to the last, reading until the
// flood has ended and the reader found nothing for a second.
template <typename Read>
double ReceiveRate(int wakeDescriptor, Read read, unsigned& received) {
    received = 0;
    Clock::time_point first{}, last{};
    std::thread flood = Flood();
    for (;;) {
        pollfd wait{wakeDescriptor, POLLIN, 0};
        if (poll(&wait, 1, 1000) == 0 && received > 0) break;
        while (read()) {
            last = Clock::now();
            if (received++ == 0) first = last;
        }
    }
    flood.join();
    return received / Seconds(last - first);
}

double LibraryReceiveRate(unsigned& received) {
    CAN_Init(0, 1);
    CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, CAN_BAUD_500K);
    CAN_Message message;
    const double rate = ReceiveRate(telmira_can_wait_descriptor(1), [&] { return CAN_ReceiveMsg(0, 1, &message) == CAN_OK; }, received);
    std::printf("library receive: %u received, %llu dropped\n", received,
                static_cast<unsigned long long>(telmira_can_receive_overruns(1)));
    CAN_Reset(0, 1);
    return rate;
}

double RawReceiveRate(unsigned& received) {
    const int fd = RawSocket();
    can_frame frame;
    const double rate = ReceiveRate(fd, [&] { return recv(fd, &frame, sizeof frame, MSG_DONTWAIT) == sizeof frame; }, received);
    close(fd);
    return rate;
}

template <typename Send>
double SendRate(Send send) {
    const Clock::time_point start = Clock::now();
    unsigned sent = 0;
    while (sent < kSent) sent += send(sent);
    return kSent / Seconds(Clock::now() - start);
}

double LibrarySendRate() {
    CAN_Init(0, 1);
    CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, CAN_BAUD_500K);
    const double rate = SendRate([](unsigned n) {
        const CAN_Message message = {0, 0, 0x100 + (n & 0xFF), 2, {uint8_t(n), uint8_t(n >> 8)}};
        return CAN_SendMsg(0, 1, &message) == CAN_OK;
    });
    CAN_Reset(0, 1);
    return rate;
}

double RawSendRate() {
    const int fd = RawSocket();
    const double rate = SendRate([fd](unsigned n) {
        can_frame frame{};
        frame.can_id = 0x100 + (n & 0xFF);
        frame.len = 2;
        frame.data[0] = uint8_t(n);
        frame.data[1] = uint8_t(n >> 8);
        return send(fd, &frame, sizeof frame, 0) == sizeof frame;
    });
    close(fd);
    return rate;
}

// Microseconds from the kernel's receive time of a frame to the wake of a
// poll() on CAN1:'s descriptor, frames 1 ms apart.
double MedianWakeMicroseconds() {
    CAN_Init(0, 1);
    CAN_ConfigWithoutStructure(0, 1, 0, 0xFFFFFFFF, CAN_BAUD_500K);
    const int fd = RawSocket();
    std::thread sender([fd] {
        for (unsigned n = 0; n < kWakes; ++n) {
            can_frame frame{};
            frame.can_id = 0x200;
            send(fd, &frame, sizeof frame, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<double> wakes;
    pollfd wait{telmira_can_wait_descriptor(1), POLLIN, 0};
    while (wakes.size() < kWakes && poll(&wait, 1, 5000) == 1) {
        timespec woke{}, arrived{};
        clock_gettime(CLOCK_REALTIME, &woke);
        CAN_Message message;
        while (CAN_ReceiveMsg(0, 1, &message) == CAN_OK) {
            telmira_can_receive_time(1, &arrived);
            wakes.push_back((woke.tv_sec - arrived.tv_sec) * 1e6 + (woke.tv_nsec - arrived.tv_nsec) / 1e3);
        }
    }
    sender.join();
    close(fd);
    CAN_Reset(0, 1);
    if (wakes.empty()) return -1;
    std::sort(wakes.begin(), wakes.end());
    return wakes[wakes.size() / 2];
}

}  // namespace

int main() {
    setenv(telmira::platform::can::kDeviceMappingVariable, "CAN1:=vcan0", 1);
    unsigned libraryReceived = 0, rawReceived = 0;
    const double libraryReceive = LibraryReceiveRate(libraryReceived);
    const double rawReceive = RawReceiveRate(rawReceived);
    const double librarySend = LibrarySendRate();
    const double rawSend = RawSendRate();
    const double wake = MedianWakeMicroseconds();
    std::printf("receive from a cangen flood of %u: library %.0f frames/s (%u frames), raw socket %.0f frames/s (%u frames), ratio %.3f\n",
                kFlood, libraryReceive, libraryReceived, rawReceive, rawReceived, libraryReceive / rawReceive);
    std::printf("send %u frames: library %.0f frames/s, raw socket %.0f frames/s, ratio %.3f\n", kSent, librarySend,
                rawSend, librarySend / rawSend);
    std::printf("median wake of poll() on the descriptor after a frame's arrival: %.1f us\n", wake);
    return libraryReceived > 0 && rawReceived > 0 && wake >= 0 ? 0 : 1;
}
