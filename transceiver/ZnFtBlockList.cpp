/*
 * Packs an ascending list of sequences into items and unpacks it again. EncodeBlockMap picks for
 * each item the cheapest start value (ChooseStart) and then a single, a run or a bitmap;
 * DecodeBlockList reads a header byte, then the start, then the count, in the order the encoder
 * wrote them. Both sides carry the last sequence of the previous item along, since a start may be
 * relative to it. The decoder checks window and order only after an item is expanded.
 */
#include "transceiver/ZnFtBlockList.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnWireCursor.h"

namespace {

enum StartCode : uint8_t {
    START_FIRST = 0,
    START_LAST = 1,
    START_FIRST_PLUS_8 = 2,  // 3, 4: 16 and 32 bits
    START_LAST_MINUS_8 = 5,  // 6, 7
    START_ABSOLUTE_8 = 8,    // 9, 10
    START_PREV_PLUS_2 = 11,
    START_PREV_PLUS_8 = 12,  // 13, 14
    START_INVALID = 15,
};

// A bitmap's code is its byte count plus 3, so 1 byte gives 4 and 12 bytes give 15, the most that
// four bits hold.
enum CountCode : uint8_t {
    COUNT_SINGLE = 0,
    COUNT_RUN_8 = 1, // 2, 3: 16 and 32 bits
    COUNT_BITMAP_1 = 4, // up to 15: 12 bytes
};

// Equals the 12 bitmap bytes times 8; a wider span would write past the encoder's bitmap array.
constexpr uint32_t kBitmapSpan = 96;     // sequences one bitmap may cover
constexpr uint32_t kBitmapMaxStep = 8;   // widest gap inside a bitmap
// A longer stretch of consecutive sequences ends the bitmap and goes out as a run of its own.
constexpr uint32_t kBitmapMaxStretch = 32;
constexpr size_t kRunThreshold = 16;     // longer runs are sent as a count

// The width code 0, 1, 2 of a value: 8, 16 or 32 bits.
int WidthCode(uint32_t value)
{
    if (value <= 0xFF)
        return 0;
    return value <= 0xFFFF ? 1 : 2;
}

void WriteWidth(ZnByteBuffer& out, uint32_t value, int width)
{
    switch (width) {
    case 0: out.WriteUInt8(static_cast<uint8_t>(value)); break;
    case 1: out.WriteUInt16(static_cast<uint16_t>(value)); break;
    default: out.WriteUInt32(value); break;
    }
}

bool ReadWidth(ZnWireReader& in, int width, uint32_t& value)
{
    switch (width) {
    case 0: {
        uint8_t v;
        if (!in.Read(v))
            return false;
        value = v;
        return true;
    }
    case 1: {
        uint16_t v;
        if (!in.Read(v))
            return false;
        value = v;
        return true;
    }
    default: return in.Read(value);
    }
}

struct StartChoice {
    uint8_t code = START_ABSOLUTE_8 + 2;
    uint32_t value = 0;
    int width = -1; // -1: no value bytes
};

// Tries the codes without value bytes first, then all 8-bit forms, then all 16-bit ones, and falls
// back to a 32-bit absolute value. With a window of 1000..1300, sequence 1290 is 290 past the
// first, too far for a byte, but 10 before the last, so it becomes code 5 with value 10. The
// differences are unsigned and stay right when the window wraps.
StartChoice ChooseStart(std::span<const uint32_t> s, size_t i, uint32_t first, uint32_t last)
{
    const uint32_t e = s[i];
    if (e == first)
        return {START_FIRST, 0, -1};
    if (e == last)
        return {START_LAST, 0, -1};
    // The first item has no predecessor in the list, so the forms relative to the previous
    // sequence need i > 0.
    if (i > 0 && e - s[i - 1] == 2)
        return {START_PREV_PLUS_2, 0, -1};
    for (int width = 0; width < 2; ++width) {
        const uint32_t limit = width == 0 ? 0xFFu : 0xFFFFu;
        if (e - first <= limit)
            return {static_cast<uint8_t>(START_FIRST_PLUS_8 + width), e - first, width};
        if (last - e <= limit)
            return {static_cast<uint8_t>(START_LAST_MINUS_8 + width), last - e, width};
        if (e <= limit)
            return {static_cast<uint8_t>(START_ABSOLUTE_8 + width), e, width};
        if (i > 0 && e - s[i - 1] <= limit)
            return {static_cast<uint8_t>(START_PREV_PLUS_8 + width), e - s[i - 1], width};
    }
    return {static_cast<uint8_t>(START_ABSOLUTE_8 + 2), e, 2};
}

// How many sequences from i on a bitmap starting at s[i] covers (at least the run).
size_t BitmapCoverage(std::span<const uint32_t> s, size_t i, size_t run)
{
    const uint32_t e = s[i];
    size_t end = i + run;
    uint32_t stretch = static_cast<uint32_t>(run);
    for (size_t j = i + run; j < s.size(); ++j) {
        const uint32_t x = s[j];
        const uint32_t before = s[j - 1];
        // x < before stops the bitmap where the numbers wrap to 0. For 10, 11, 19, 28 the gap of 8
        // before 19 is allowed, the gap of 9 before 28 is not, and three sequences are covered.
        if (x < before || x - before > kBitmapMaxStep || x - e + 1 > kBitmapSpan)
            break;
        if (x - before == 1)
            ++stretch;
        else if (x != before)
            stretch = 1;
        if (stretch > kBitmapMaxStretch) {
            // Cuts back to where the long stretch began, so that the next item starts there and
            // sends it as a count.
            end = j + 1 - stretch;
            return end - i;
        }
        end = j + 1;
    }
    return end - i;
}

} // namespace

// In a wrapped window such as 4294967290..5, sequence 3 passes through x <= last and 4294967295
// through x >= first.
bool IsSequenceInWindow(uint32_t x, uint32_t first, uint32_t last)
{
    if (first <= last)
        return first <= x && x <= last;
    return x >= first || x <= last;
}

bool EncodeBlockMap(ZnByteBuffer& out, std::span<const uint32_t> s, uint32_t first, uint32_t last)
{
    size_t i = 0;
    while (i < s.size()) {
        const uint32_t e = s[i];
        const StartChoice start = ChooseStart(s, i, first, last);
        size_t run = 1;
        while (i + run < s.size() && s[i + run] - s[i + run - 1] == 1)
            ++run;

        uint8_t countCode = COUNT_SINGLE;
        uint32_t countValue = 0;
        int countWidth = -1;
        uint8_t bitmap[12] = {};
        size_t bitmapBytes = 0;
        // The width follows the length: a run of 20 takes one count byte and code 1, a run of 300
        // takes two and code 2.
        if (run > kRunThreshold) {
            countWidth = WidthCode(static_cast<uint32_t>(run));
            countCode = static_cast<uint8_t>(COUNT_RUN_8 + countWidth);
            countValue = static_cast<uint32_t>(run);
            i += run;
        } else if (i + 1 == s.size()) {
            // Only the final sequence of the list goes out as COUNT_SINGLE; a lone one earlier
            // becomes a bitmap, if need be of one byte.
            i += 1;
        } else if (i + run == s.size()) {
            countCode = COUNT_RUN_8;
            // The run is at most kRunThreshold long here, so one count byte is enough.
            countValue = static_cast<uint32_t>(run);
            countWidth = 0;
            i += run;
        } else {
            const size_t covered = BitmapCoverage(s, i, run);
            if (covered == 0)
                return false;
            // For 10, 11, 19 the span is 10, which takes 2 bytes and code 5; bits 0, 1 and 9 are
            // set, lowest bit first.
            const uint32_t span = s[i + covered - 1] - e + 1;
            bitmapBytes = (span + 7) / 8;
            for (size_t j = i; j < i + covered; ++j) {
                const uint32_t bit = s[j] - e;
                bitmap[bit / 8] = static_cast<uint8_t>(bitmap[bit / 8] | (1u << (bit % 8)));
            }
            countCode = static_cast<uint8_t>(bitmapBytes + 3);
            i += covered;
        }

        out.WriteUInt8(static_cast<uint8_t>(countCode << 4 | start.code));
        if (start.width >= 0)
            WriteWidth(out, start.value, start.width);
        if (countWidth >= 0)
            WriteWidth(out, countValue, countWidth);
        if (bitmapBytes)
            out.WriteBytes(bitmap, static_cast<int32_t>(bitmapBytes));
    }
    return true;
}

int32_t DecodeBlockMapStart(ZnWireReader& in, uint8_t header, uint32_t first, uint32_t last, uint32_t prev,
                            uint32_t& start)
{
    const uint8_t code = header & 0x0F;
    // Reading goes through a copy, which is stored back only on success; that leaves the caller's
    // reader unmoved after a failure.
    ZnWireReader probe = in;
    uint32_t value = 0;
    if (code == START_FIRST) {
        start = first;
    } else if (code == START_LAST) {
        start = last;
    } else if (code == START_PREV_PLUS_2) {
        start = prev + 2;
    } else if (code == START_INVALID) {
        return -1;
    } else {
        // 2..10 and 12..14 come in threes of widths 8, 16 and 32 bits.
        const uint8_t base = code >= START_PREV_PLUS_8 ? static_cast<uint8_t>(START_PREV_PLUS_8) : static_cast<uint8_t>(2 + (code - 2) / 3 * 3);
        // The distance from the base is the width code: code 7 has base 5 and width 2, so 32 bits
        // follow.
        if (!ReadWidth(probe, code - base, value))
            return -1;
        switch (base) {
        case START_FIRST_PLUS_8: start = first + value; break;
        case START_LAST_MINUS_8: start = last - value; break;
        case START_ABSOLUTE_8: start = value; break;
        default: start = prev + value; break;
        }
    }
    const auto consumed = static_cast<int32_t>(probe.Consumed() - in.Consumed());
    in = probe;
    return consumed;
}

int32_t DecodeBlockMapBlocks(ZnWireReader& in, uint8_t header, uint32_t start, size_t limit,
                             std::vector<uint32_t>& out)
{
    const uint8_t code = header >> 4;
    ZnWireReader probe = in;
    if (code == COUNT_SINGLE) {
        if (out.size() >= limit)
            return -1;
        out.push_back(start);
    } else if (code < COUNT_BITMAP_1) {
        uint32_t n = 0;
        // The claimed length is checked before anything is appended, so a huge count costs no
        // memory. The subtraction needs out.size() <= limit on entry. A run of 0 is accepted and
        // adds nothing.
        if (!ReadWidth(probe, code - COUNT_RUN_8, n) || n > limit - out.size())
            return -1;
        for (uint32_t k = 0; k < n; ++k)
            out.push_back(start + k);
    } else {
        const size_t bytes = static_cast<size_t>(code) - 3;
        const uint8_t* bitmap = nullptr;
        if (!probe.ReadSpan(bitmap, bytes))
            return -1;
        for (size_t b = 0; b < bytes * 8; ++b) {
            if (!(bitmap[b / 8] & (1u << (b % 8))))
                continue;
            // Sequences appended before this failure stay in `out`; only the reader is left as it
            // was.
            if (out.size() >= limit)
                return -1;
            out.push_back(start + static_cast<uint32_t>(b));
        }
    }
    const auto consumed = static_cast<int32_t>(probe.Consumed() - in.Consumed());
    in = probe;
    return consumed;
}

bool DecodeBlockList(const uint8_t* data, size_t size, bool swap, uint32_t first, uint32_t last,
                     std::vector<uint32_t>& out)
{
    out.clear();
    ZnWireReader in(data, size, swap);
    // An item relative to the previous sequence counts from the window's first one until some
    // sequence has been decoded.
    uint32_t prev = first;
    while (in.Remaining() > 0) {
        uint8_t header = 0;
        uint32_t start = 0;
        if (!in.Read(header) || DecodeBlockMapStart(in, header, first, last, prev, start) < 0)
            return false;
        const size_t before = out.size();
        if (DecodeBlockMapBlocks(in, header, start, kMaxBlockListSequences, out) < 0)
            return false;
        for (size_t k = before; k < out.size(); ++k) {
            const uint32_t x = out[k];
            if (!IsSequenceInWindow(x, first, last))
                return false;
            // Positions are compared, not raw numbers: in the window 4294967290..5, 4294967295 is
            // at 5 and 2 is at 8, so that order passes. Starting at k = before also checks the
            // item against the one ahead of it.
            if (k > 0 && WindowPosition(x, first) <= WindowPosition(out[k - 1], first))
                return false;
        }
        if (out.size() > before)
            prev = out.back();
    }
    return true;
}
