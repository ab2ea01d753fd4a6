#pragma once
// Decodes an HTTP body sent with "Content-Encoding: gzip" or "deflate" (the client
// offers both). "deflate" is taken zlib-wrapped or raw, as servers send either. The
// decoded size is bounded: a small compressed body may expand without limit.
#include <cstdint>
#include <string_view>

#include "core/ZnByteBuffer.h"

class CZnHttpContentDecoder {
public:
    // The most a decoded page or playlist may hold.
    static constexpr int32_t kMaxDecodedBytes = 4 * 1024 * 1024;

    // Decodes the unread bytes of `body` into `out` by the encoding named (trimmed,
    // any case): empty or "identity" copies them. False for an unknown encoding, a
    // damaged or cut stream, or a result above `maxBytes`; `out` is empty then.
    static bool Decode(std::u16string_view encoding, const ZnByteBuffer& body, ZnByteBuffer& out,
                       int32_t maxBytes = kMaxDecodedBytes);
};
