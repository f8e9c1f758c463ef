// SPDX-License-Identifier: MIT
// Storage for the host layer's state that lives until the process ends.
// Programs call the layer from atexit handlers, global destructors and
// threads still running during exit(); a function-local static would be
// destroyed under them.
#pragma once

#include <new>
#include <utility>

namespace telmira::platform {

// Constructs a T in place and never runs its destructor; as a function-local
// static it is made on first use and registers nothing to run at exit.
template <typename T>
class NeverDestroyed {
public:
    template <typename... Arguments>
    explicit NeverDestroyed(Arguments&&... arguments) {
        new (storage_) T(std::forward<Arguments>(arguments)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace telmira::platform
