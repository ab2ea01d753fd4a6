/*
 * Wraps POSIX thread-specific keys as 32-bit indexes; no destructor is registered, so what a slot
 * points to is not freed when its thread ends.
 */
#include "platform/ThreadLocal.h"

#include <pthread.h>

namespace platform {

uint32_t TlsAlloc() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return TLS_OUT_OF_INDEXES;
    return uint32_t(key);
}

bool TlsFree(uint32_t index) { return pthread_key_delete(pthread_key_t(index)) == 0; }

void* TlsGetValue(uint32_t index) { return pthread_getspecific(pthread_key_t(index)); }

bool TlsSetValue(uint32_t index, void* value) { return pthread_setspecific(pthread_key_t(index), value) == 0; }

} // namespace platform
