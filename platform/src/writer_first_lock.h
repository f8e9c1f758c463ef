// SPDX-License-Identifier: MIT
// A reader-writer lock that lets no new reader in while a writer waits.
// std::shared_mutex on glibc admits new readers ahead of a waiting writer,
// so a steady stream of requests could keep an open or close out for ever.
#pragma once

#include <pthread.h>

namespace telmira::platform {

class WriterFirstLock {
public:
    WriterFirstLock() { Initialise(); }
    ~WriterFirstLock() { pthread_rwlock_destroy(&lock_); }
    WriterFirstLock(const WriterFirstLock&) = delete;
    WriterFirstLock& operator=(const WriterFirstLock&) = delete;

    void lock() { pthread_rwlock_wrlock(&lock_); }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }
    // In a forked child, whose one thread forked holding the lock
    // exclusively: free again. The lock names its holder by thread id,
    // which is another in the child, so the unlock (which tells the thread
    // sanitizer) cannot be trusted to free it: it is made anew after.
    void FreeInForkedChild() {
        pthread_rwlock_unlock(&lock_);
        Initialise();
    }

private:
    void Initialise() {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        // Readers must not take the lock twice: a waiting writer would block the second take.
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }

    pthread_rwlock_t lock_;
};

}  // namespace telmira::platform
