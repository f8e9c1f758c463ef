// SPDX-License-Identifier: MIT
#include "ready_descriptor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace telmira::platform::can {
namespace {

// Keeps one epoll descriptor that stands for several sources: Descriptor makes it at first need
// around the queue's descriptor, and FollowSocket adds a socket to the same set. Both go through
// Follow, whose level-triggered watch keeps it readable while input is waiting.
bool Follow(int epoll, int descriptor) {
    epoll_event event{};
    event.events = EPOLLIN;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

}  // namespace

ReadyDescriptor::~ReadyDescriptor() { Close(); }

int ReadyDescriptor::Descriptor(int queueDescriptor) {
    if (queueDescriptor < 0) return queueDescriptor;
    if (epoll_ >= 0) return epoll_;
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return -1;
    if (!Follow(epoll, queueDescriptor)) {
        // close may overwrite the errno the caller is to see.
        const int error = errno;
        close(epoll);
        errno = error;
        return -1;
    }
    epoll_ = epoll;
    return epoll_;
}

bool FollowSocket(int descriptor, int socket) { return Follow(descriptor, socket); }

void ReadyDescriptor::Close() {
    if (epoll_ >= 0) close(epoll_);
    epoll_ = -1;
}

}  // namespace telmira::platform::can
