/*
 * Checks encoding and decoding against known texts, then the two decoding styles on bad input: the
 * buffer version rejects malformed text as a whole, the raw version decodes what it can within the
 * output size it is given. Small helpers turn strings and buffers into vectors, so that results
 * compare in one expectation.
 */
#include "core/ZnBase64.h"
#include "core/ZnByteBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::u16string Wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Unread(const ZnByteBuffer& b) {
    // A null read pointer is turned into an empty vector, so no range is built from it.
    const uint8_t* p = b.GetReadPointer();
    return p ? std::vector<uint8_t>(p, p + b.GetUnreadCount()) : std::vector<uint8_t>();
}

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    // The values wrap from 255 to 0, so long inputs repeat every 256 bytes.
    std::iota(v.begin(), v.end(), uint8_t(0));
    return v;
}

// Expected texts from coreutils: printf '...' | base64 -w0.
const std::string k57 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4";

} // namespace

TEST(Base64, KnownValuesBothWays) {
    struct Case { std::string plain, encoded; };
    // The last plain text begins with a zero byte, so its length is given explicitly; as a plain C
    // string it would be empty.
    const Case cases[] = {
        {"", ""},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {"ABCD", "QUJDRA=="},
        {"Velmora", "VmVsbW9yYQ=="},
        {std::string("\x00\xff\xfe\x80\x7f", 5), "AP/+gH8="},
    };
    for (const auto& c : cases) {
        const auto bytes = Bytes(c.plain);
        EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), Wide(c.encoded));
        ZnByteBuffer buffer;
        EXPECT_TRUE(Base64DecodeToBuffer(Wide(c.encoded), buffer)) << c.encoded;
        EXPECT_EQ(Unread(buffer), bytes) << c.encoded;
        EXPECT_EQ(Base64DecodedSize(c.encoded), bytes.size());
    }
}

TEST(Base64, LineBreaksAfterEveryNineteenthGroup) {
    const auto b57 = Counting(57);
    // 57 bytes are 19 groups of 3 and become 76 characters. The break follows the full line even
    // when no more data comes.
    EXPECT_EQ(Base64Encode(b57.data(), 57), Wide(k57 + "\r\n"));
    const auto b58 = Counting(58);
    // The 58th byte has the value 57, or 0x39, and stands alone in its group: "OQ==".
    EXPECT_EQ(Base64Encode(b58.data(), 58), Wide(k57 + "\r\nOQ=="));
    EXPECT_EQ(Base64EncodeToString(b58.data(), 58, true), Wide(k57 + "OQ=="));
    EXPECT_EQ(Base64EncodeToString(b58.data(), 58, false), Wide(k57 + "\r\nOQ=="));

    // The size covers characters, line breaks and the NUL, 2 bytes each.
    for (size_t n : {0, 1, 3, 56, 57, 58, 114, 1000}) {
        const auto bytes = Counting(n);
        // The size is an upper bound that a caller can allocate by. For 57 bytes it is exact: 76
        // characters, 2 for the break and 1 for the NUL, times 2, make 158.
        EXPECT_GE(Base64EncodedSize(n), (Base64Encode(bytes.data(), n).size() + 1) * 2) << n;
    }
    EXPECT_EQ(Base64EncodedSize(57), (76 + 2 + 1) * 2u);
    EXPECT_EQ(Base64EncodedSize(0), 2u);

    ZnByteBuffer buffer;
    EXPECT_TRUE(Base64DecodeToBuffer(Wide(k57 + "\r\nOQ=="), buffer)); // breaks are skipped
    EXPECT_EQ(Unread(buffer), b58);
}

TEST(Base64, MalformedTextFailsWithoutWritingPastTheArea) {
    // "QUJD=" once sized its area as 2 bytes and decoded 3 into it.
    const char* malformed[] = {"QUJD=", "QQ=", "Q", "QUJ", "====", "Q===", "QQ=A", "QQ==QUJD", "QUI=QQ=="};
    for (const char* text : malformed) {
        ZnByteBuffer buffer;
        // Old content must not survive a failed decode, or a caller could take it for the result.
        buffer.WriteBytes("stale", 5);
        EXPECT_FALSE(Base64DecodeToBuffer(Wide(text), buffer)) << text;
        EXPECT_EQ(buffer.GetUnreadCount(), 0) << text;
        EXPECT_FALSE(Base64IsWellFormed(std::string_view(text))) << text;
    }
    ZnByteBuffer buffer;
    buffer.WriteBytes("stale", 5);
    EXPECT_TRUE(Base64DecodeToBuffer(u"", buffer)); // the empty text gives an empty buffer
    EXPECT_EQ(buffer.GetUnreadCount(), 0);
    EXPECT_TRUE(Base64DecodeToBuffer(u" Q U\tJ D\r\n", buffer)); // outside characters skipped
    EXPECT_EQ(Unread(buffer), Bytes("ABC"));
    EXPECT_TRUE(Base64DecodeToBuffer(u"\u4E2DQUJD\uFF21", buffer)); // wide characters skipped
    EXPECT_EQ(Unread(buffer), Bytes("ABC"));
}

TEST(Base64, LenientDecoderStaysInsideItsOutput) {
    // The marker bytes reveal a write beyond the place where decoding should stop.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The incomplete last group is ignored.
    EXPECT_EQ(Base64Decode(std::string_view("QUJD="), out, 4), 3u);
    EXPECT_EQ(Base64DecodedSize(u"QUJD="), 3u);
    // A short output is filled and never passed.
    EXPECT_EQ(Base64Decode(std::string_view("QUJDRA=="), out, 2), 2u);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[1], 'B');
    EXPECT_EQ(out[2], 'C'); // from the first call
    EXPECT_EQ(out[3], 0xEE);
    // With no room at all nothing is written, so a null output is accepted.
    EXPECT_EQ(Base64Decode(std::u16string_view(u"QUJD"), nullptr, 0), 0u);
}
