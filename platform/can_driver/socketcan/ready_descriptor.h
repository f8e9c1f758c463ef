// SPDX-License-Identifier: MIT
// A SocketCAN device's wait descriptor: an epoll descriptor readable while
// its receive queue's eventfd is, or its socket holds a frame. A reader
// sleeping on it wakes on a frame's arrival itself and takes the frame
// from the socket on its own thread, without waiting for the receive
// thread's wake and push: one task switch a frame, as a plain socket reader
// pays. A frame the acceptance filter refuses may wake it once for nothing;
// the reader's next read takes it from the socket.
//
// The socket joins only once the receive thread no longer sleeps on it
// (SocketCanReceiver::Guard): a thread asleep there holds the take lock and
// takes the next frame itself, and a reader the socket woke would find
// that frame neither in the socket nor yet in the queue.
#pragma once

namespace telmira::platform::can {

class ReadyDescriptor {
public:
    ReadyDescriptor() = default;
    ~ReadyDescriptor();
    ReadyDescriptor(const ReadyDescriptor&) = delete;
    ReadyDescriptor& operator=(const ReadyDescriptor&) = delete;

    // Made at the first call, following the queue's eventfd; -1 with errno
    // when the system gives no epoll descriptor.
    int Descriptor(int queueDescriptor);
    // Also in a forked child, whose copy only it closes
    // (CanNode::DropForkedCopies).
    void Close();

private:
    int epoll_ = -1;
};

// `descriptor` (Descriptor's) follows `socket` too from now on, until the
// socket is closed; false with errno when it cannot.
bool FollowSocket(int descriptor, int socket);

}  // namespace telmira::platform::can
