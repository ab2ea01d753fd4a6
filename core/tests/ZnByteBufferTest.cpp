/*
 * Pins down the in-memory behaviour of the byte buffer: byte orders, variable-length integers,
 * text, compaction, read guards and moving data between buffers. Tests mostly write values or raw
 * bytes, compare the unread part with expected bytes, then read back and check the position. A
 * recurring rule is that a failed read leaves the position alone, so a caller can retry when more
 * bytes have arrived. Several tests depend on exact capacities, which follow from how the bytes
 * were written, so the split of the writes matters.
 */
#include "core/ZnByteBuffer.h"
#include "core/ZnWireCursor.h"

#include "core/Uint128.h"
#include "core/ZnDataResource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Unread(const ZnByteBuffer& b)
{
    // The read pointer is null when nothing is unread, so that case has to yield an empty vector
    // before any pointer arithmetic.
    const uint8_t* p = b.GetReadPointer();
    return p ? Bytes(p, p + b.GetUnreadCount()) : Bytes();
}

ZnByteBuffer FromBytes(const Bytes& bytes)
{
    ZnByteBuffer b;
    b.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return b;
}

TEST(ZnByteBuffer, ByteOrderCodesGoldenBytes)
{
    struct Case {
        int32_t order;
        Bytes u16, u32, u64;
    };
    const Bytes little16{0x34, 0x12}, big16{0x12, 0x34};
    const Bytes little32{0x78, 0x56, 0x34, 0x12}, big32{0x12, 0x34, 0x56, 0x78};
    const Bytes little64{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    const Bytes big64{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Codes 1 and 3 give the most significant byte first; 0, 2 and 4 give the least significant
    // first.
    const Case cases[] = {
        {0, little16, little32, little64}, {1, big16, big32, big64}, {2, little16, little32, little64},
        {3, big16, big32, big64},          {4, little16, little32, little64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        ZnByteBuffer b;
        b.WriteUInt16(0x1234, c.order);
        b.WriteUInt32(0x12345678, c.order);
        b.WriteUInt64(0x0123456789ABCDEFull, c.order);
        // The three writes land back to back without padding, so the expected image is 2 + 4 + 8 =
        // 14 bytes.
        Bytes expected = c.u16;
        expected.insert(expected.end(), c.u32.begin(), c.u32.end());
        expected.insert(expected.end(), c.u64.begin(), c.u64.end());
        EXPECT_EQ(Unread(b), expected);
        uint16_t v16 = 0;
        uint32_t v32 = 0;
        uint64_t v64 = 0;
        ASSERT_TRUE(b.ReadUInt16(v16, c.order));
        ASSERT_TRUE(b.ReadUInt32(v32, c.order));
        ASSERT_TRUE(b.ReadUInt64(v64, c.order));
        EXPECT_EQ(v16, 0x1234);
        EXPECT_EQ(v32, 0x12345678u);
        EXPECT_EQ(v64, 0x0123456789ABCDEFull);
        EXPECT_EQ(ZnByteBuffer::OrderIsLittleEndian(c.order), c.u16 == little16);
        // Host order is expected to match exactly the little-endian codes, so this line holds only
        // on a little-endian machine.
        EXPECT_EQ(ZnByteBuffer::OrderIsHost(c.order), c.u16 == little16);
    }
}

TEST(ZnByteBuffer, Uint128Uint24AndGuidLayouts)
{
    ZnByteBuffer b;
    // The low half is passed first. Order 2 stores it first as 00 to 07, followed by 08 to 0F;
    // order 1 reverses all sixteen bytes, so the high half leads and not just each half is
    // swapped.
    b.WriteUInt128(0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull, 2);
    b.WriteUInt128(0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull, 1);
    Bytes expected;
    for (int i = 0; i < 16; ++i)
        expected.push_back(static_cast<uint8_t>(i));
    for (int i = 15; i >= 0; --i)
        expected.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(Unread(b), expected);
    uint64_t low = 0, high = 0;
    // Reading with codes 4 and 3 what was written with 2 and 1 shows that the codes of one byte
    // order are interchangeable.
    ASSERT_TRUE(b.ReadUInt128(low, high, 4));
    EXPECT_EQ(low, 0x0706050403020100ull);
    EXPECT_EQ(high, 0x0F0E0D0C0B0A0908ull);
    ASSERT_TRUE(b.ReadUInt128(low, high, 3));
    EXPECT_EQ(low, 0x0706050403020100ull);
    EXPECT_EQ(high, 0x0F0E0D0C0B0A0908ull);

    ZnByteBuffer typed;
    // This constructor takes the high half first, the opposite of the two-integer write above, yet
    // both must produce the same sixteen bytes.
    const UINT128 id(0x0F0E0D0C0B0A0908ull, 0x0706050403020100ull);
    typed.WriteUInt128(id, 1);
    EXPECT_EQ(Unread(typed), Bytes(expected.begin() + 16, expected.end()));
    UINT128 back;
    ASSERT_TRUE(typed.ReadUInt128(back, 1));
    EXPECT_EQ(back, id);

    // The 24-bit read takes no order code here and puts the first byte highest: 01 02 03 becomes
    // 0x010203.
    ZnByteBuffer c = FromBytes({0x01, 0x02, 0x03});
    uint32_t u24 = 0;
    ASSERT_TRUE(c.ReadUInt24(u24));
    EXPECT_EQ(u24, 0x010203u);

    // 75B22630-668E-11CF-A6D9-00AA0062CE6C as stored in a file
    ZnByteBuffer g = FromBytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62,
                                0xCE, 0x6C});
    // The first three fields are stored least significant byte first, so 30 26 B2 75 reads as
    // 0x75B22630, while the last eight bytes are kept in stored order.
    ZnGuid guid;
    ASSERT_TRUE(g.ReadGuid(guid));
    EXPECT_EQ(guid.data1, 0x75B22630u);
    EXPECT_EQ(guid.data2, 0x668E);
    EXPECT_EQ(guid.data3, 0x11CF);
    EXPECT_EQ(guid.data4[0], 0xA6);
    EXPECT_EQ(guid.data4[7], 0x6C);
}

TEST(ZnByteBuffer, ShortReadsConsumeNothing)
{
    // Three bytes are too few for every fixed-size read below. The zero-terminated read fails as
    // well: it has one whole unit, 0x0201, and half of another, but no terminator.
    ZnByteBuffer b = FromBytes({1, 2, 3});
    uint32_t v32 = 0;
    uint64_t v64 = 0, hi = 0;
    ZnGuid guid;
    uint8_t out[4];
    std::u16string text;
    EXPECT_FALSE(b.ReadUInt32(v32));
    EXPECT_FALSE(b.ReadUInt64(v64));
    EXPECT_FALSE(b.ReadUInt128(v64, hi));
    EXPECT_FALSE(b.ReadGuid(guid));
    EXPECT_FALSE(b.ReadBytes(out, 4));
    EXPECT_FALSE(b.ReadBytes(out, -1));
    EXPECT_FALSE(b.ReadWideChars(2, text));
    EXPECT_FALSE(b.ReadWideStringZ(text));
    EXPECT_EQ(b.GetReadPosition(), 0);
    EXPECT_EQ(Unread(b), (Bytes{1, 2, 3}));

    // Without storage each read has to fail before touching memory. Asking for zero characters
    // still succeeds, as nothing is missing.
    ZnByteBuffer empty; // no storage at all
    std::string narrow;
    uint8_t v8 = 0;
    uint32_t varint = 0;
    EXPECT_FALSE(empty.ReadUInt8(v8));
    EXPECT_FALSE(empty.ReadAnsiText(narrow, "\n", true));
    EXPECT_FALSE(empty.ReadAnsiText(narrow, nullptr, true));
    EXPECT_FALSE(empty.ReadWideStringZ(text));
    EXPECT_TRUE(empty.ReadWideChars(0, text));
    EXPECT_EQ(empty.ReadPrefixVarUInt(varint), 0);
    EXPECT_EQ(empty.GetReadPointer(), nullptr);
}

// Every prefix varint length at its smallest and largest value.
TEST(ZnByteBuffer, PrefixVarintGoldenBytes)
{
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    // The number of leading one bits in the first byte tells how many bytes follow, and the value
    // comes most significant byte first. Two bytes carry 14 bits, so 128 is 80 80, and 16384
    // (0x4000) needs a third byte: C0 40 00. The five-byte form keeps the whole 32-bit value after
    // F0.
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x80}},
        {16383, {0xBF, 0xFF}},
        {16384, {0xC0, 0x40, 0x00}},
        {(1u << 21) - 1, {0xDF, 0xFF, 0xFF}},
        {1u << 21, {0xE0, 0x20, 0x00, 0x00}},
        {(1u << 28) - 1, {0xEF, 0xFF, 0xFF, 0xFF}},
        {1u << 28, {0xF0, 0x10, 0x00, 0x00, 0x00}},
        {0xFFFFFFFFu, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ZnByteBuffer b;
        b.WritePrefixVarUInt32(c.value);
        EXPECT_EQ(Unread(b), c.bytes);
        // The narrower writers must give the same bytes as the 32-bit one for each value they can
        // hold, since the reader does not know which writer was used.
        if (c.value <= 0xFFFF) {
            ZnByteBuffer b16;
            b16.WritePrefixVarUInt16(static_cast<uint16_t>(c.value));
            EXPECT_EQ(Unread(b16), c.bytes);
        }
        if (c.value <= 0xFF) {
            ZnByteBuffer b8;
            b8.WritePrefixVarUInt8(static_cast<uint8_t>(c.value));
            EXPECT_EQ(Unread(b8), c.bytes);
        }
        uint32_t read = 0xDEADBEEF;
        EXPECT_EQ(b.ReadPrefixVarUInt(read), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(b.GetUnreadCount(), 0);
    }
    // The largest narrow inputs: 0xFFFF exceeds the 14 bits of the two-byte form and takes three
    // bytes, while 0xFF exceeds 7 bits and takes two.
    ZnByteBuffer b16;
    b16.WritePrefixVarUInt16(0xFFFF);
    EXPECT_EQ(Unread(b16), (Bytes{0xC0, 0xFF, 0xFF}));
    ZnByteBuffer b8;
    b8.WritePrefixVarUInt8(0xFF);
    EXPECT_EQ(Unread(b8), (Bytes{0x80, 0xFF}));
}

TEST(ZnByteBuffer, PrefixVarintNeedMoreAndMalformed)
{
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t result;
    };
    // A result of 0 means wait for more bytes and -1 means the number can never be valid.
    // Completeness is judged first: FF announces nine bytes, so alone it gives 0, and only with
    // all nine present does it give -1. In the five-byte form the low three bits of the first byte
    // would be bits 32 to 34, so F1 does not fit 32 bits.
    const Case cases[] = {
        {"nothing unread", {}, 0},
        {"80 alone", {0x80}, 0},
        {"C0 and one byte", {0xC0, 0x01}, 0},
        {"F0 and three bytes", {0xF0, 1, 2, 3}, 0},
        {"FF alone needs nine", {0xFF}, 0},
        {"F8 with five more is six bytes", {0xF8, 0, 0, 0, 0, 0}, -1},
        {"FF with eight more", {0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
        {"five bytes carrying bit 32", {0xF1, 0, 0, 0, 0}, -1},
        {"five bytes carrying 35 bits", {0xF7, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZnByteBuffer b = FromBytes(c.bytes);
        // The 7 is a marker: neither outcome may write to the output, so it has to survive both
        // readers.
        uint32_t value = 7;
        EXPECT_EQ(b.ReadPrefixVarUInt(value), c.result);
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(b.GetReadPosition(), 0);
        EXPECT_EQ(b.GetUnreadCount(), static_cast<int32_t>(c.bytes.size()));
        // The parameter-message decoder's cursor gives the same answers.
        ZnWireReader cursor(c.bytes.data(), c.bytes.size(), false);
        EXPECT_EQ(cursor.PrefixVarUInt(value), c.result);
        EXPECT_EQ(value, 7u);
    }
}

TEST(ZnByteBuffer, CompactsOnlyPastAThirdOfTheCapacity)
{
    // The capacity is 32, and a third of that is a little over 10, so 10 consumed bytes stay in
    // place while 11 trigger the move. Then 30 - 11 = 19 bytes remain in storage of exactly that
    // size, starting with the byte valued 11.
    for (const int32_t consumed : {10, 11}) {
        SCOPED_TRACE(consumed);
        ZnByteBuffer b;
        Bytes data(30);
        for (int i = 0; i < 30; ++i)
            data[i] = static_cast<uint8_t>(i);
        b.WriteBytes(data.data(), 2);      // first growth: exact
        b.WriteBytes(data.data() + 2, 28); // then a power of two
        ASSERT_EQ(b.GetCapacity(), 32);
        ASSERT_TRUE(b.Skip(consumed));
        b.Compact();
        if (consumed == 10) {
            EXPECT_EQ(b.GetReadPosition(), 10);
            EXPECT_EQ(b.GetCount(), 30);
        } else {
            EXPECT_EQ(b.GetReadPosition(), 0);
            EXPECT_EQ(b.GetCount(), 19);
            EXPECT_EQ(b.GetCapacity(), 19);
            EXPECT_EQ(b.GetReadPointer()[0], 11);
        }
        EXPECT_EQ(b.GetUnreadCount(), 30 - consumed);
    }
}

TEST(ZnByteBuffer, CompactInPlaceKeepsCapacity)
{
    ZnByteBuffer b;
    // With reallocation switched off the unread bytes slide to the front of the same storage, so
    // the capacity stays at 32 instead of shrinking.
    b.SetCompactByReallocation(false);
    Bytes data(30, 0x55);
    data[20] = 0x99;
    b.WriteBytes(data.data(), 2);
    b.WriteBytes(data.data() + 2, 28);
    ASSERT_TRUE(b.Skip(20));
    // This write itself causes the compaction, because 20 consumed bytes are past a third of 32.
    // The 10 remaining bytes move to the front and the new one follows at index 10.
    b.WriteUInt8(0x77);
    EXPECT_EQ(b.GetCapacity(), 32);
    EXPECT_EQ(b.GetReadPosition(), 0);
    EXPECT_EQ(b.GetUnreadCount(), 11);
    EXPECT_EQ(b.GetReadPointer()[0], 0x99);
    EXPECT_EQ(b.GetReadPointer()[10], 0x77);
}

TEST(ZnByteBuffer, ReadGuardRestoresAndBlocksCompaction)
{
    Bytes data(30);
    for (int i = 0; i < 30; ++i)
        data[i] = static_cast<uint8_t>(i);
    ZnByteBuffer b;
    b.WriteBytes(data.data(), 2);
    b.WriteBytes(data.data() + 2, 28);
    {
        // A guard remembers the read position and puts it back when it ends. Compaction would
        // shift the bytes under that remembered position, which is why it is held off as long as a
        // guard exists.
        ZnByteBufferReadGuard outer(b);
        EXPECT_EQ(outer.GetUnreadAtEntry(), 30);
        ASSERT_TRUE(b.Skip(20));
        b.WriteUInt8(0xAA); // no compaction under a guard
        EXPECT_EQ(b.GetReadPosition(), 20);
        EXPECT_EQ(b.GetCount(), 31);
        {
            ZnByteBufferReadGuard inner(b);
            uint32_t v;
            ASSERT_TRUE(b.ReadUInt32(v));
            EXPECT_EQ(inner.GetConsumed(), 4);
            b.Clear(); // only moves to the end while guarded
            EXPECT_EQ(b.GetCount(), 31);
        }
        // The inner guard returns to 20, where it began, not to the outer guard's start; the outer
        // one then returns to 0. Bytes written meanwhile stay, hence 31 unread at the end.
        EXPECT_EQ(b.GetReadPosition(), 20);
        EXPECT_EQ(b.GetGuardCount(), 1);
    }
    EXPECT_EQ(b.GetReadPosition(), 0);
    EXPECT_EQ(b.GetGuardCount(), 0);
    EXPECT_EQ(b.GetUnreadCount(), 31);

    // A guard can also be built unattached and bound later. Leaving detaches it, so neither the
    // second call nor the destructor may lower the guard count again.
    ZnByteBufferReadGuard manual;
    ZnByteBufferReadGuard::Enter(b, manual);
    b.Skip(5);
    ZnByteBufferReadGuard::Leave(manual);
    ZnByteBufferReadGuard::Leave(manual); // second leave does nothing
    EXPECT_EQ(b.GetReadPosition(), 0);
    EXPECT_EQ(b.GetGuardCount(), 0);
}

TEST(ZnByteBuffer, SkipClearReserveAndPatch)
{
    ZnByteBuffer b = FromBytes({1, 2, 3, 4});
    EXPECT_FALSE(b.Skip(5));
    EXPECT_FALSE(b.Skip(-1));
    EXPECT_TRUE(b.Skip(4));
    EXPECT_EQ(b.GetReadPointer(), nullptr);
    // A negative skip steps back over bytes already read, here from 4 to 1; before the first byte
    // was consumed even -1 was refused.
    EXPECT_TRUE(b.Skip(-3));

    const uint8_t patch[] = {9, 9, 9};
    // The offset counts from the read position, not from the start of the storage. With position 1
    // and offset 1 the patch begins at byte index 2, so only the values 3 and 4 are replaced and
    // the third patch byte is cut off.
    EXPECT_EQ(b.PatchBytes(3, patch, 1), 2); // only 2 unread bytes from offset 1
    EXPECT_EQ(b.PatchBytes(3, patch, -1), 0);
    EXPECT_EQ(Unread(b), (Bytes{2, 9, 9}));

    b.Clear();
    EXPECT_EQ(b.GetCount(), 0);
    EXPECT_EQ(b.GetCapacity(), 4); // small storage kept
    b.ReserveExtra(100);
    // The capacity was exactly 4 from the single first write; this growth rounds the 100 requested
    // bytes up to the next power of two, 128.
    EXPECT_EQ(b.GetCapacity(), 128);
    b.WriteUInt8(1);
    b.Skip(1);
    b.ReserveExtra(1000); // something was read: ignored
    EXPECT_EQ(b.GetCapacity(), 128);
}

TEST(ZnByteBuffer, MoveUnreadHandsStorageOverWhenItCan)
{
    ZnByteBuffer source = FromBytes({1, 2, 3, 4, 5});
    source.Skip(2);
    // The pointer is kept only to compare addresses: finding it again in the destination proves
    // that the storage changed owner with its read position and that no bytes were copied.
    const uint8_t* storage = source.GetReadPointer();
    ZnByteBuffer destination;
    ZnByteBuffer::MoveUnreadTo(source, destination);
    EXPECT_EQ(destination.GetReadPointer(), storage);
    EXPECT_EQ(Unread(destination), (Bytes{3, 4, 5}));
    EXPECT_EQ(source.GetCount(), 0);

    ZnByteBuffer more = FromBytes({6, 7});
    ZnByteBuffer::MoveUnreadTo(more, destination); // destination has unread bytes: append
    EXPECT_EQ(Unread(destination), (Bytes{3, 4, 5, 6, 7}));
    EXPECT_EQ(more.GetUnreadCount(), 0);

    ZnByteBuffer copy;
    ZnByteBuffer::AppendUnread(destination, copy);
    EXPECT_TRUE(copy.IsEqual(destination));
    EXPECT_EQ(Unread(destination), (Bytes{3, 4, 5, 6, 7}));
    // Source and destination are the same object, so growing the storage must not lose the bytes
    // still to be copied, nor may the copy run on into what it has just added.
    ZnByteBuffer::AppendUnread(copy, copy);
    EXPECT_EQ(Unread(copy), (Bytes{3, 4, 5, 6, 7, 3, 4, 5, 6, 7}));
}

TEST(ZnByteBuffer, NarrowTextUpToDelimiter)
{
    std::string out;
    ZnByteBuffer b = FromBytes({'a', 'b', 'c', '\r', '\n', 'd', 'e', 'f'});
    // With false the delimiter stays unread, leaving the position at 3; with true the position
    // moves past it to 5.
    ASSERT_TRUE(b.ReadAnsiText(out, "\r\n", false));
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(b.GetReadPosition(), 3);
    b.Skip(-3);
    ASSERT_TRUE(b.ReadAnsiText(out, "\r\n", true));
    EXPECT_EQ(Unread(b), (Bytes{'d', 'e', 'f'}));
    EXPECT_FALSE(b.ReadAnsiText(out, "\r\n", true)); // not found

    // A zero byte ahead of the delimiter ends the search, so the line break behind it is not
    // found. A null delimiter asks for text up to the zero byte itself, which is consumed here: 2
    // characters + 1 = 3.
    ZnByteBuffer zero = FromBytes({'a', 'b', 0, 'c', '\r', '\n'});
    EXPECT_FALSE(zero.ReadAnsiText(out, "\r\n", true));
    EXPECT_EQ(zero.GetReadPosition(), 0);
    ASSERT_TRUE(zero.ReadAnsiText(out, nullptr, true));
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(zero.GetReadPosition(), 3);
    EXPECT_FALSE(zero.ReadAnsiText(out, "", false)); // no 0 byte left

    // The bytes are decoded as UTF-8, so C3 A9 becomes the single unit U+00E9, and the delimiter
    // is consumed without appearing in the text.
    ZnByteBuffer wide = FromBytes({'k', 0xC3, 0xA9, ';', 'x'});
    std::u16string text;
    ASSERT_TRUE(wide.ReadWideText(text, u";"));
    EXPECT_EQ(text, u"k\u00e9");
    EXPECT_EQ(Unread(wide), (Bytes{'x'}));
}

TEST(ZnByteBuffer, WideStringsInBothOrders)
{
    ZnByteBuffer b;
    // The last argument adds a terminating zero unit. The first call gives 6 bytes, the second 4,
    // and the empty string without terminator none.
    b.WriteWideString(u"Ab", 1, true);
    b.WriteWideString(u"Ab", 2, false);
    b.WriteWideString(u"", 2, false);
    EXPECT_EQ(Unread(b), (Bytes{0, 'A', 0, 'b', 0, 0, 'A', 0, 'b', 0}));
    std::u16string text;
    ASSERT_TRUE(b.ReadWideStringZ(text, 1));
    EXPECT_EQ(text, u"Ab");
    ASSERT_TRUE(b.ReadWideChars(2, text, 2));
    EXPECT_EQ(text, u"Ab");

    ZnByteBuffer z = FromBytes({'x', 0, 0, 0, 'y', 0});
    ASSERT_TRUE(z.ReadWideChars(3, text, 0));
    EXPECT_EQ(text, u"x"); // ends at the first 0 unit, all three consumed
    EXPECT_EQ(z.GetUnreadCount(), 0);

    ZnByteBuffer ansi;
    ansi.WriteAnsiString(u"\u00e9");
    EXPECT_EQ(Unread(ansi), (Bytes{0xC3, 0xA9}));
}

TEST(ZnByteBuffer, LoadResourceById)
{
    // The length of 6 is given explicitly because the data holds a zero byte at index 1, where a
    // length taken from a C string would stop.
    RegisterDataResource(4321, std::string_view("\x01\x00node", 6));
    ZnByteBuffer b;
    // 0 and 65536 lie just outside the range 1 to 65535; 4322 is inside it but was not registered.
    EXPECT_FALSE(b.LoadResource(0));
    EXPECT_FALSE(b.LoadResource(65536));
    EXPECT_FALSE(b.LoadResource(4322));
    ASSERT_TRUE(b.LoadResource(4321));
    EXPECT_EQ(Unread(b), (Bytes{1, 0, 'n', 'o', 'd', 'e'}));
}

TEST(ZnByteBuffer, HexDump)
{
    struct Case {
        const char* text;
        Bytes bytes;
    };
    // Text up to a colon is taken as an address and skipped, even if it is not hex, and a
    // semicolon hides the rest of its line. The remaining digits pair up across spaces, so "1 2 3"
    // gives 0x12 and the unpaired 3 is dropped.
    const Case cases[] = {
        {"0010: 01 02 0a ; comment 99", {0x01, 0x02, 0x0A}},
        {"a", {}},
        {"1 2 3", {0x12}},
        {"ff\r\n0a0B\nzz: 1", {0xFF, 0x0A, 0x0B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZnByteBuffer b;
        EXPECT_EQ(b.ParseHexDump(c.text), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(Unread(b), c.bytes);
    }
}

} // namespace
