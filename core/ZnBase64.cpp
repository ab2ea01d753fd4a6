/*
 * Turns bytes into Base64 text and back. One table gives each character its 6-bit value, a pad
 * mark or a skip mark, and ForEachGroup gathers the kept ones into fours for a sink that either
 * writes bytes or counts them, so size and content follow the same rule. The buffer form checks
 * the text first, then measures it, decodes into an area of that size and appends the result.
 * Narrow and 16-bit text share the same templates.
 */
#include "core/ZnBase64.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnDebugFlags.h"

#include <array>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kGroupsPerLine = 19; // 76 characters
// Lies just above the values 0 to 63, so a pad cannot be mistaken for data and still fits the
// table's int8_t.
constexpr int kPad = 64;
constexpr int kSkip = -1;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t)
        v = kSkip;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
    t['='] = kPad;
    return t;
}
constexpr auto kDecode = MakeDecodeTable();

template <typename CharT>
int Value(CharT c) {
    // Plain char may be signed, and a negative value would index before the table. Wide characters
    // from 256 up have no entry and are skipped.
    const auto u = std::make_unsigned_t<CharT>(c);
    return u < 256 ? kDecode[u] : kSkip;
}

// Walks the kept characters in groups of 4; calls sink(group, count) for each complete group,
// where count is the 1..3 bytes it yields. Returns false when the sink stops.
template <typename CharT, typename Sink>
void ForEachGroup(std::basic_string_view<CharT> text, Sink&& sink) {
    int group[4];
    int filled = 0;
    for (CharT c : text) {
        const int v = Value(c);
        if (v == kSkip)
            continue;
        group[filled++] = v;
        if (filled < 4)
            continue;
        filled = 0;
        // The fourth place alone decides whether a group is full. A pad in an earlier place of a
        // full group still counts, and DecodeImpl reads it as zero bits.
        const int count = group[3] != kPad ? 3 : (group[2] == kPad ? 1 : 2);
        if (!sink(group, count))
            return;
    }
}

template <typename CharT>
size_t DecodeImpl(std::basic_string_view<CharT> text, uint8_t* out, size_t capacity) {
    size_t written = 0;
    ForEachGroup(text, [&](const int* g, int count) {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits = (bits << 6) | uint32_t(g[k] == kPad ? 0 : g[k]);
        // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E and split into 0x4D, 0x61
        // and 0x6E.
        const uint8_t bytes[3] = {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
        for (int k = 0; k < count; ++k) {
            // The space may run out in the middle of a group; returning false also stops the walk
            // over the text.
            if (written == capacity)
                return false;
            out[written++] = bytes[k];
        }
        return true;
    });
    return written;
}

template <typename CharT>
size_t DecodedSizeImpl(std::basic_string_view<CharT> text) {
    size_t total = 0;
    ForEachGroup(text, [&](const int*, int count) {
        total += size_t(count);
        return true;
    });
    return total;
}

template <typename CharT>
bool WellFormedImpl(std::basic_string_view<CharT> text) {
    size_t kept = 0;
    bool padded = false; // a padded group was seen: nothing may follow it
    int group[4];
    for (CharT c : text) {
        const int v = Value(c);
        if (v == kSkip)
            continue;
        // Skipped characters never get this far, so a line break after the padding is accepted
        // while another "=" is not.
        if (padded)
            return false;
        group[kept++ % 4] = v;
        if (kept % 4)
            continue;
        // A group needs two data characters to hold even one byte, and a pad in third place needs
        // one in fourth.
        if (group[0] == kPad || group[1] == kPad || (group[2] == kPad && group[3] != kPad))
            return false;
        padded = group[3] == kPad;
    }
    return kept % 4 == 0;
}

template <typename CharT>
bool DecodeToBufferImpl(std::basic_string_view<CharT> text, ZnByteBuffer& buffer) {
    buffer.Clear();
    if (!WellFormedImpl(text))
        return false;
    // Sized from the input itself, so no text can make the decoder run past the area.
    const size_t size = DecodedSizeImpl(text);
    // WriteBytes is given its length as int32_t, so a larger size is refused before it could be
    // narrowed.
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return false;
    std::vector<uint8_t> area(size);
    const size_t written = DecodeImpl(text, area.data(), area.size());
    buffer.WriteBytes(area.data(), int32_t(written));
    return true;
}

} // namespace

size_t Base64EncodedSize(size_t n) {
    // For n = 57 this is 76 characters, plus 2 for the line break and 1 for the NUL, so 158 bytes.
    // For n = 56 the result is the same although no break follows a padded group, so it is an
    // upper bound.
    const size_t chars = (n + 2) / 3 * 4;
    return (chars + chars / 76 * 2 + 1) * 2;
}

std::u16string Base64Encode(const uint8_t* bytes, size_t n) {
    std::u16string out;
    out.reserve(Base64EncodedSize(n) / 2);
    size_t i = 0;
    int groups = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t bits = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += char16_t(kAlphabet[(bits >> shift) & 63]);
        if (++groups == kGroupsPerLine) {
            out += u"\r\n";
            groups = 0;
        }
    }
    if (const size_t rest = n - i; rest > 0) {
        // The single byte 0x4D becomes 0x4D0000, whose top two 6-bit parts are 19 and 16, giving
        // "TQ==".
        uint32_t bits = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            bits |= uint32_t(bytes[i + 1]) << 8;
        out += char16_t(kAlphabet[(bits >> 18) & 63]);
        out += char16_t(kAlphabet[(bits >> 12) & 63]);
        out += rest == 2 ? char16_t(kAlphabet[(bits >> 6) & 63]) : u'=';
        out += u'=';
    }
    return out;
}

std::u16string Base64EncodeToString(const uint8_t* bytes, size_t n, bool singleLine) {
    try {
        std::u16string text = Base64Encode(bytes, n);
        if (singleLine)
            std::erase_if(text, [](char16_t c) { return c == u'\r' || c == u'\n'; });
        return text;
    } catch (const std::bad_alloc&) {
        // Running out of memory yields the empty text, the same result as for n = 0.
        ZN_DEBUG_FLAG("Base64EncodeToString: out of memory");
        return {};
    }
}

size_t Base64Decode(std::u16string_view text, uint8_t* out, size_t capacity) { return DecodeImpl(text, out, capacity); }
size_t Base64Decode(std::string_view text, uint8_t* out, size_t capacity) { return DecodeImpl(text, out, capacity); }
size_t Base64DecodedSize(std::u16string_view text) { return DecodedSizeImpl(text); }
size_t Base64DecodedSize(std::string_view text) { return DecodedSizeImpl(text); }
bool Base64IsWellFormed(std::u16string_view text) { return WellFormedImpl(text); }
bool Base64IsWellFormed(std::string_view text) { return WellFormedImpl(text); }
bool Base64DecodeToBuffer(std::u16string_view text, ZnByteBuffer& buffer) { return DecodeToBufferImpl(text, buffer); }
bool Base64DecodeToBuffer(std::string_view text, ZnByteBuffer& buffer) { return DecodeToBufferImpl(text, buffer); }
