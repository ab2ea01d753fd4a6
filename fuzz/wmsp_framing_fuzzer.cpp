// "$" chunks from outside bytes: every answer is a length, "need more" or
// "malformed", nothing is consumed, and a whole chunk's payload is exactly the
// bytes its length field names.
#include <cstdint>
#include <cstdlib>

#include "transceiver/ZnWmspFramingHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 18)
        return 0;
    ZnByteBuffer in;
    in.WriteBytes(data, static_cast<int32_t>(size));
    CZnWmspFramingHeader chunk;
    while (!in.IsEmpty()) {
        const int32_t unread = in.GetUnreadCount();
        const int32_t result = chunk.Parse(in);
        if (result < -1 || result > unread || in.GetUnreadCount() != unread)
            std::abort();
        if (result <= 0)
            break;
        // A chunk shorter than its sub-header is a bare "$E" or "$C": 4 bytes of framing.
        const int32_t overhead = result < CZnWmspFramingHeader::kChunkOverhead ? 4 : CZnWmspFramingHeader::kChunkOverhead;
        if (chunk.payload.GetUnreadCount() != result - overhead || chunk.type < 0 ||
            chunk.type > WMSP_CHUNK_OTHER)
            std::abort();
        in.Skip(result);
    }
    return 0;
}
