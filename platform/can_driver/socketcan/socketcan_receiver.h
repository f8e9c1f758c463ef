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

#include <chrono>
#include <mutex>
#include <thread>

#include "can_backend.h"
#include "receive_queue.h"

namespace telmira::platform::can {

struct ReceiveBatch;

class SocketCanReceiver {
public:
    // Starts the thread; the socket and the queue outlive it. Without an
    // eventfd to stop it by, no thread is started: it could never be joined.
    SocketCanReceiver(int socket, ReceiveQueue& queue);
    ~SocketCanReceiver();
    SocketCanReceiver(const SocketCanReceiver&) = delete;
    SocketCanReceiver& operator=(const SocketCanReceiver&) = delete;

    // False when no eventfd or thread could be had: the open must fail.
    bool Started() const { return thread_.joinable(); }

    // Frames read from the socket from now on are kept only when accepted.
    void SetFilter(const AcceptanceFilter& filter);
    // On the caller's thread, without waiting: one batch of what the socket
    // holds now, so that a frame the kernel has delivered can be read at
    // once even before the thread has run.
    void TakeWaiting();
    // CanNode::DropForkedCopies: closes the child's copy of the stop eventfd.
    void DropForkedCopy();

private:
    void Run();
    // Waits until a frame waits in the socket (true) or the thread is told
    // to stop (false).
    bool AwaitFrame();
    // Reads every frame the socket holds now; how many (accepted or not).
    unsigned Drain(ReceiveBatch& batch);
    // Waits that long, or less when told to stop: true when told.
    bool Stopped(std::chrono::microseconds rest);
    // Frames read (accepted or not), at most one batch.
    unsigned TakeBatch(ReceiveBatch& batch);
    AcceptanceFilter Filter();

    int socket_;
    ReceiveQueue& queue_;
    int stop_;              // eventfd, written once to end the thread; -1 if none
    std::mutex takeMutex_;  // one reader of the socket at a time keeps the order
    std::mutex filterMutex_;
    AcceptanceFilter filter_;
    std::thread thread_;
};

}  // namespace telmira::platform::can
