/*
 * Undoes the content encoding of an HTTP body held in memory, with a cap on the size of the
 * result. Decode normalises the encoding name and picks a plain copy or Inflate, which appends
 * zlib's output chunk by chunk.
 */
#include "transceiver/ZnHttpContentDecoder.h"

#include <zlib.h>

#include <string>

namespace {

enum class Wrap { GzipOrZlib, Raw };

std::u16string Normalised(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.remove_suffix(1);
    std::u16string lower(text);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return lower;
}

bool Inflate(const ZnByteBuffer& body, ZnByteBuffer& out, int32_t maxBytes, Wrap wrap) {
    z_stream stream{};
    // 15 + 32 accepts a gzip or a zlib header; -15 reads a raw deflate stream.
    if (inflateInit2(&stream, wrap == Wrap::Raw ? -15 : 15 + 32) != Z_OK)
        return false;
    // zlib declares the input pointer non-const, but inflate does not write through it. The whole
    // body is handed over once, so avail_in at 0 later means that the input has run out.
    stream.next_in = const_cast<Bytef*>(body.GetReadPointer());
    stream.avail_in = static_cast<uInt>(body.GetUnreadCount());
    uint8_t chunk[16384];
    int result = Z_OK;
    bool ok = true;
    while (result != Z_STREAM_END) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        const auto produced = static_cast<int32_t>(sizeof chunk - stream.avail_out);
        // The size is checked before the chunk is appended, so out does not grow past maxBytes.
        if ((result != Z_OK && result != Z_STREAM_END) || out.GetUnreadCount() + produced > maxBytes ||
            (result == Z_OK && produced == 0 && stream.avail_in == 0)) {
            ok = false; // damaged, too large, or cut before its end
            break;
        }
        out.WriteBytes(chunk, produced);
    }
    inflateEnd(&stream);
    return ok;
}

} // namespace

bool CZnHttpContentDecoder::Decode(std::u16string_view encoding, const ZnByteBuffer& body, ZnByteBuffer& out,
                                   int32_t maxBytes) {
    // Cleared before body is read, so the two must not be the same buffer.
    out = ZnByteBuffer();
    const std::u16string name = Normalised(encoding);
    bool ok = false;
    if (name.empty() || name == u"identity") {
        ok = body.GetUnreadCount() <= maxBytes;
        if (ok)
            ZnByteBuffer::AppendUnread(body, out);
    } else if (name == u"gzip" || name == u"x-gzip") {
        ok = Inflate(body, out, maxBytes, Wrap::GzipOrZlib);
    } else if (name == u"deflate") {
        ok = Inflate(body, out, maxBytes, Wrap::GzipOrZlib);
        if (!ok) {
            // The failed wrapped attempt may already have written chunks, which would stand before
            // the raw result and count against maxBytes.
            out = ZnByteBuffer();
            ok = Inflate(body, out, maxBytes, Wrap::Raw);
        }
    }
    if (!ok)
        out = ZnByteBuffer();
    return ok;
}
