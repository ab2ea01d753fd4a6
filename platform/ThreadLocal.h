#pragma once
// Operating-system thread-local indexes: one pointer per thread per index.
#include <cstdint>

namespace platform {

constexpr uint32_t TLS_OUT_OF_INDEXES = 0xFFFFFFFF;

uint32_t TlsAlloc();
bool TlsFree(uint32_t index);
void* TlsGetValue(uint32_t index);
bool TlsSetValue(uint32_t index, void* value);

} // namespace platform
