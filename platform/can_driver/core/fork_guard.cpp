// SPDX-License-Identifier: MIT
#include "fork_guard.h"

#include <pthread.h>

#include <atomic>

namespace telmira::platform::can {
namespace {

std::atomic<unsigned> generation{0};
std::atomic<void (*)(void*)> hook{nullptr};
std::atomic<void*> hookContext{nullptr};

void AfterForkInChild() {
    generation.fetch_add(1, std::memory_order_relaxed);
    if (void (*dropCopies)(void*) = hook.load()) dropCopies(hookContext.load());
}

// At load, before any device can be open.
[[maybe_unused]] const bool kInstalled = pthread_atfork(nullptr, nullptr, AfterForkInChild) == 0;

}  // namespace

unsigned ProcessGeneration() { return generation.load(std::memory_order_relaxed); }

void OnForkedChild(void (*dropCopies)(void* context), void* context) {
    hookContext.store(context);
    hook.store(dropCopies);
}

}  // namespace telmira::platform::can
