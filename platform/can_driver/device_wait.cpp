// SPDX-License-Identifier: MIT
#include "device_wait.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "core/fork_guard.h"
#include "core/system_errors.h"

namespace telmira::platform::can {
namespace {

// One for every device: signalled once, never read, so always readable.
int ClosedSignal() {
    static const int signal = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
    return signal;
}

}  // namespace

DeviceWait::~DeviceWait() {
    if (epoll_ >= 0 && Ours()) close(epoll_);
}

bool DeviceWait::Ours() const { return generation_ == ProcessGeneration(); }

int DeviceWait::Descriptor(CanNode& node) {
    if (epoll_ >= 0 && !Ours()) {
        close(epoll_);  // this process's copy only
        epoll_ = -1;
    }
    if (epoll_ >= 0) return epoll_;
    epoll_ = ClosedSignal() < 0 ? -1 : epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        FailWithErrno(errno);
        return -1;
    }
    generation_ = ProcessGeneration();
    followed_ = -1;
    Opened(node);
    return epoll_;
}

void DeviceWait::Opened(CanNode& node) {
    if (epoll_ >= 0 && Ours()) Follow(node.WaitDescriptor());
}

void DeviceWait::Closed() {
    if (epoll_ >= 0 && Ours()) Follow(ClosedSignal());
}

// A node without a wait descriptor leaves the closed signal in place: a
// poller then wakes and its read says what there is.
void DeviceWait::Follow(int descriptor) {
    if (descriptor < 0 || descriptor == followed_) return;
    if (followed_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, followed_, nullptr);
    epoll_event event{};
    event.events = EPOLLIN;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) == 0) followed_ = descriptor;
}

}  // namespace telmira::platform::can
