#pragma once
// One ASF object: its GUID and the bytes after its 24-byte object header.
#include <cstdint>

#include "core/ZnByteBuffer.h"
#include "core/ZnGuid.h"

struct ZnAsfObject {
    static constexpr int32_t kHeaderSize = 24;

    ZnGuid guid;
    ZnByteBuffer body;

    // Reads GUID, 64-bit size and body without consuming. Returns 24 plus the body
    // length, or 0 when the buffer holds less than the object. Only the low 32 bits
    // of the size count; a size whose body length is not positive as a signed
    // 32-bit number leaves the body empty and gives 24.
    static int32_t Parse(ZnAsfObject& object, ZnByteBuffer& buffer);
};
