// SPDX-License-Identifier: MIT
// Drains a device's raw CAN socket into its receive queue as frames arrive,
// so that the socket's small buffer never has to hold what a slow reader has
// not taken yet.
//
// One thread per open device rather than one for all: a device's close
// stops and joins only its own thread, without a shared registry of sockets
// or an order of locks between devices, and a device's burst never waits
// behind another's. There are at most eight devices.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "controller_events.h"
#include "core/can_backend.h"
#include "core/receive_queue.h"

namespace telmira::platform::can {

struct ReceiveBatch;

class SocketCanReceiver {
public:
    // Starts the thread; the socket (a blocking one), the queue and the
    // controller's counts outlive it.
    SocketCanReceiver(int socket, ReceiveQueue& queue, ControllerEvents& events);
    ~SocketCanReceiver();
    SocketCanReceiver(const SocketCanReceiver&) = delete;
    SocketCanReceiver& operator=(const SocketCanReceiver&) = delete;

    // False when no thread could be had: the open must fail.
    bool Started() const { return thread_.joinable(); }

    // Frames read from the socket from now on are kept only when accepted.
    void SetFilter(const AcceptanceFilter& filter);
    // A reader sleeps on `readyDescriptor` (ready_descriptor.h), which the
    // thread makes follow the socket too once it guards: the reader then
    // takes what waits there itself.
    void Watch(int readyDescriptor) {
        readyDescriptor_.store(readyDescriptor, std::memory_order_relaxed);
        watched_.store(true, std::memory_order_release);
    }
    // On the caller's thread: the queue's oldest frame, after one batch of
    // what the socket holds now, so that a frame the kernel has delivered
    // can be read at once while the thread rests. Once the thread guards,
    // a batch it is taking is waited for (it holds the lock that briefly);
    // before, while it may sleep on the socket, only the queue is read.
    bool TakeWaiting(ReceivedFrame& out);

private:
    void Run();
    // Sleeps until a frame arrives and takes it: true when it came close on
    // the heels of the one before, so that traffic is busy.
    bool AwaitFrames();
    // Reads every frame the socket holds now; how many (accepted or not).
    unsigned Drain();
    // Watched for good: drains after each rest, never sleeping on the socket.
    [[noreturn]] void Guard();
    // Frames read (accepted or not), at most one batch, the accepted ones
    // left in the batch for the caller to queue; with takeMutex_ held.
    // `wait`: sleeps until a frame comes and takes that one, and may be
    // cancelled there.
    unsigned TakeBatch(bool wait);
    // TakeBatch, its accepted frames queued.
    unsigned TakeAndQueue(bool wait);
    // Marks the queue ended when the socket has lost its interface.
    void NoteFailure();
    AcceptanceFilter Filter() const;

    int socket_;
    ReceiveQueue& queue_;
    ControllerEvents& events_;
    std::mutex takeMutex_;                 // one reader of the socket at a time keeps the order
    std::unique_ptr<ReceiveBatch> batch_;  // guarded by takeMutex_
    timespec newest_{};                    // the newest frame taken; guarded by takeMutex_
    std::atomic<bool> watched_{false};
    std::atomic<int> readyDescriptor_{-1};  // Watch()'s
    std::atomic<bool> guarding_{false};     // set before the socket joins the descriptor
    // The acceptance code and mask in one word (code low), read once a batch
    // without a lock.
    std::atomic<uint64_t> filter_{uint64_t{AcceptanceFilter{}.mask} << 32};
    std::thread thread_;
};

}  // namespace telmira::platform::can
