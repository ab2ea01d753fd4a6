#include "platform/ReadMostlyLock.h"

namespace platform {

ReadMostlyLock::ReadMostlyLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // Readers never nest here, which lets glibc queue new readers behind a waiting writer.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&m_lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

ReadMostlyLock::~ReadMostlyLock() { pthread_rwlock_destroy(&m_lock); }

} // namespace platform
