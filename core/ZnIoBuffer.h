#pragma once
// The byte buffer of I/O records and worker connections: compaction moves the unread
// bytes down in place instead of reallocating, so the storage handed to the socket layer
// stays put.
#include "core/ZnByteBuffer.h"

class ZnIoBuffer : public ZnByteBuffer {
public:
    ZnIoBuffer() { SetCompactByReallocation(false); }
};
