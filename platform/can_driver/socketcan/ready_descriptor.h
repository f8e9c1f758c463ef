// SPDX-License-Identifier: MIT
// A SocketCAN device's wait descriptor: an epoll descriptor readable while
// its receive queue's eventfd is, or its socket holds a frame. A reader
// sleeping on it wakes on a frame's arrival itself and takes the frame
// from the socket on its own thread, without waiting for the receive
// thread's wake and push: one task switch a frame, as a plain socket reader
// pays. A frame the acceptance filter refuses may wake it once for nothing;
// the reader's next read takes it from the socket.
#pragma once

namespace telmira::platform::can {

class ReadyDescriptor {
public:
    ReadyDescriptor() = default;
    ~ReadyDescriptor();
    ReadyDescriptor(const ReadyDescriptor&) = delete;
    ReadyDescriptor& operator=(const ReadyDescriptor&) = delete;

    // Made at the first call, following the queue's eventfd and the socket
    // (-1 once closed: the queue's alone); -1 with errno when the system
    // gives no epoll descriptor. The socket leaves it as it is closed.
    int Descriptor(int queueDescriptor, int socket);
    // Also in a forked child, whose copy only it closes
    // (CanNode::DropForkedCopies).
    void Close();

private:
    int epoll_ = -1;
};

}  // namespace telmira::platform::can
