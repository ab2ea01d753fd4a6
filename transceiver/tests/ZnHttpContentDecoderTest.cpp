// Encoded HTTP bodies: gzip, deflate with and without the zlib wrapper, and the
// damaged, cut, oversized and unknown ones refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "transceiver/ZnHttpContentDecoder.h"

namespace {

// `text` compressed with the window bits given: 31 gzip, 15 zlib, -15 raw.
std::string Compress(const std::string& text, int windowBits)
{
    // Zeroing the stream leaves the allocator fields null, which makes zlib use its own default
    // allocators.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The buffer holds the worst case plus some slack, so a single deflate call with Z_FINISH can
    // reach the end of the stream. With less room it would stop early and the check for
    // Z_STREAM_END would fail.
    std::string out(deflateBound(&s, text.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // Cuts off the unused zero bytes, which would otherwise trail the compressed data.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

ZnByteBuffer Buffer(const std::string& bytes)
{
    ZnByteBuffer b;
    b.WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    return b;
}

TEST(ZnHttpContentDecoder, EncodedBodiesAreDecodedOrRefused)
{
    const std::string page = "<ASX version=\"3.0\"><Entry><Ref href=\"mms://host.example/live\"/></Entry></ASX>";
    const std::string gzip = Compress(page, 31);
    // One MiB of a single letter packs very small, so the encoded body is far below the 64 KiB
    // bound and only its expansion breaks it.
    const std::string bomb = Compress(std::string(1 << 20, 'a'), 31);
    struct Case {
        const char* what;
        std::u16string encoding;
        std::string body;
        // Bounds the decoded size. It holds for bodies without encoding too, as the last row shows
        // with a bound of 8.
        int32_t maxBytes;
        bool ok;
    };
    const Case cases[] = {
        {"gzip", u"gzip", gzip, 4096, true},
        {"gzip named in capitals with blanks", u" GZIP ", gzip, 4096, true},
        {"deflate with the zlib wrapper", u"deflate", Compress(page, 15), 4096, true},
        {"raw deflate", u"deflate", Compress(page, -15), 4096, true},
        {"no encoding", u"", page, 4096, true},
        {"identity", u"identity", page, 4096, true},
        {"an encoding never offered", u"br", gzip, 4096, false},
        {"gzip cut short", u"gzip", gzip.substr(0, gzip.size() / 2), 4096, false},
        {"garbage as gzip", u"gzip", page, 4096, false},
        {"a body expanding past the bound", u"gzip", bomb, 64 * 1024, false},
        {"a plain body past the bound", u"", page, 8, false},
    };
    for (const Case& c : cases) {
        ZnByteBuffer out;
        ASSERT_EQ(CZnHttpContentDecoder::Decode(c.encoding, Buffer(c.body), out, c.maxBytes), c.ok) << c.what;
        const std::string decoded(reinterpret_cast<const char*>(out.GetReadPointer()),
                                  static_cast<size_t>(out.GetUnreadCount()));
        // A refused body must leave the output empty, so no partly decoded text reaches the
        // caller, even where the first half of a gzip body was good.
        EXPECT_EQ(decoded, c.ok ? page : std::string()) << c.what;
    }
}

} // namespace
