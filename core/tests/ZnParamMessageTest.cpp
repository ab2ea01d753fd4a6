/*
 * Exercises CZnParamMessage as a container with integer keys or string names, then its integer-key
 * encoding, its list form and the types that carry a list or an array beside the message. The
 * container tests store values and read them back through typed getters, with ThrownText turning
 * an exception into text to compare. The list tests write several messages into one buffer and
 * give whole, cut or malformed copies to ReadParamMessageList, checking the result and the
 * messages kept.
 */
#include "core/ZnParamMessage.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/ZnDebugFlags.h"
#include "core/ZnParamMessageList.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithList.h"
#include "core/tests/ZnParamMessageTestUtil.h"

namespace {

// Returns a fixed phrase when nothing is thrown, so a missing exception shows up as a text
// mismatch. Exceptions of other types pass through to the test framework.
std::string ThrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (CZnSimpleException* e) {
        const ZnExceptionPtr owned(e);
        // The returned string is built before owned is destroyed, so the text outlives the
        // exception.
        return e->GetText();
    }
    return "no exception";
}

// The error text gives the message's present kind first and the kind the call needs second, 1 for
// integer keys and 2 for names. RemoveAll clears the kind along with the parameters, which lets
// one object go from names to keys.
TEST(ZnParamMessage, FirstAccessFixesTheKind)
{
    CZnParamMessage keyed;
    EXPECT_EQ(keyed.GetNameKind(), ZN_PARAM_NAMES_NONE);
    EXPECT_FALSE(keyed.HasParam(3)); // even a look-up makes it a message of integer keys
    EXPECT_EQ(keyed.GetNameKind(), ZN_PARAM_NAMES_KEYS);
    EXPECT_EQ(ThrownText([&] { keyed.AddNamedParam("name"); }), "Unexpected name type 1, require 2");

    CZnParamMessage named;
    named.SetNamedParamString("name", u"x");
    EXPECT_EQ(ThrownText([&] { named.GetParam(3); }), "Unexpected name type 2, require 1");
    named.RemoveAll();
    EXPECT_EQ(named.GetNameKind(), ZN_PARAM_NAMES_NONE);
    named.SetParamUInt(3, 1);
    EXPECT_EQ(named.GetNameKind(), ZN_PARAM_NAMES_KEYS);
}

// A missing key reads as empty or 0 unless the caller passes true, which makes the getter throw.
// GetParamUInt128 throws for a missing key even without that argument.
TEST(ZnParamMessage, GetAndSetByKey)
{
    CZnParamMessage m;
    EXPECT_TRUE(m.GetParam(42).IsEmpty());
    EXPECT_EQ(m.GetParamUInt(42), 0u);
    EXPECT_EQ(ThrownText([&] { m.GetParam(42, true); }), "Invalid parameter '42'");
    bool flagged = false;
    for (const ZnDebugFlagRecord& flag : GetRaisedDebugFlags())
        flagged |= flag.text == "required parameter missing";
    EXPECT_TRUE(flagged) << "the throw is preceded by its once-only flag";
    EXPECT_EQ(ThrownText([&] { m.GetParamUInt128(72); }), "Invalid parameter '72'");

    m.SetParamUInt(3, 258);
    m.SetParamString(8, u"text");
    m.SetParamUInt(3, 259); // replaces in place, keeps the position
    EXPECT_EQ(m.GetCount(), 2);
    EXPECT_EQ(m.GetKeyAt(0), 3);
    EXPECT_EQ(m.GetParamUInt(3, true), 259u);
    EXPECT_TRUE(m.HasNumericParam(3));
    EXPECT_FALSE(m.HasNumericParam(8));
    EXPECT_EQ(m.GetParamString(8), u"text");
    EXPECT_EQ(ThrownText([&] { m.GetParamUInt(8); }), "Invalid type cast from 15 to unsigned int");

    // The sign picks the stored type: 5 is kept as UINT32 and -5 as UINT64. GetParamUInt then
    // returns the low 32 bits of the wide value.
    m.SetParamInt(7, 5);
    EXPECT_EQ(m.GetParam(7).GetType(), ZN_VARIANT_UINT32);
    m.SetParamInt(7, -5);
    EXPECT_EQ(m.GetParam(7).GetType(), ZN_VARIANT_UINT64);
    EXPECT_EQ(m.GetParamUInt(7), static_cast<uint32_t>(-5));

    ZnByteBuffer source;
    source.WriteBytes("abcdef", 6);
    // Only unread bytes are copied into the parameter, so skipping ab leaves cdef, 63 64 65 66.
    source.Skip(2);
    m.SetParamBinaryFromBuffer(9, source);
    EXPECT_EQ(UnreadHex(m.GetParamBinary(9)), "63 64 65 66");
    ZnByteArray array;
    array.Append(2, reinterpret_cast<const uint8_t*>("xy"));
    m.SetParamBinaryFromArray(10, array);
    EXPECT_EQ(UnreadHex(m.GetParamBinary(10)), "78 79");
    m.SetParamUInt128(72, UINT128(1, 2));
    EXPECT_EQ(m.GetParamUInt128(72), UINT128(1, 2));
}

// The value -5 is sign-extended to eight bytes, FB and seven FF. Four bytes come before it, so the
// message is 12 long, matching both the 0C in its second byte and the decoder's result. Reading it
// back as unsigned int drops the upper half and gives 4294967291.
TEST(ZnParamMessage, SetParamIntOfANegativeValueTravelsAs64Bits)
{
    CZnParamMessage m;
    m.SetParamInt(1, -5);
    EXPECT_EQ(EncodeHex(m), "03 0C 01 41 FB FF FF FF FF FF FF FF");
    const std::vector<uint8_t> bytes = HexBytes("03 0C 01 41 FB FF FF FF FF FF FF FF");
    CZnParamMessage decoded;
    ASSERT_EQ(CZnParamMessage::DecodeBytes(decoded, bytes.data(), bytes.size()), 12);
    EXPECT_EQ(decoded.GetParamUInt(1), 0xFFFFFFFBu);
}

TEST(ZnParamMessage, EqualityAndCopy)
{
    CZnParamMessage a;
    CZnParamMessage b;
    EXPECT_FALSE(CZnParamMessage::IsEqual(a, b)) << "messages without kind are never equal";
    a.SetParamUInt(1, 1);
    a.SetParamUInt(2, 2);
    b.SetParamUInt(2, 2);
    b.SetParamUInt(1, 1);
    EXPECT_FALSE(CZnParamMessage::IsEqual(a, b)) << "order matters";

    CZnParamMessage copy(a);
    EXPECT_TRUE(CZnParamMessage::IsEqual(copy, a));
    copy.SetParamString(1, u"changed");
    EXPECT_EQ(a.GetParamUInt(1), 1u) << "copies share nothing";
    // The destination comes first. It held keys 1 and 2 in that order while b holds 2 and 1, so
    // equality afterwards shows that the old content is replaced and not merged.
    CZnParamMessage::Copy(copy, b);
    EXPECT_TRUE(CZnParamMessage::IsEqual(copy, b));

    CZnParamMessage named;
    named.SetNamedParamString("a", u"1");
    CZnParamMessage namedCopy(named);
    EXPECT_TRUE(CZnParamMessage::IsEqual(namedCopy, named));
    EXPECT_FALSE(CZnParamMessage::IsEqual(namedCopy, a));
}

// The message keeps the address of the hint, so the hint is declared outside the blocks and
// outlives both messages. Each block ends before the hint is read, so the destructor has run by
// then.
TEST(ZnParamMessage, SizeHintSettlesOnTheLargestMessage)
{
    int32_t hint = 0;
    {
        CZnParamMessage m;
        m.SetSizeHint(&hint);
        for (int32_t key = 0; key < 12; ++key)
            m.SetParamUInt(key, 1);
    }
    EXPECT_EQ(hint, 12);
    {
        CZnParamMessage m;
        m.SetSizeHint(&hint);
        m.SetParamUInt(1, 1);
    }
    EXPECT_EQ(hint, 12) << "a smaller message does not lower it";
}

// The pattern's %1 becomes the name or the decimal key, and %2 the value as it stands, quotes
// included. The separator goes between pairs only, and a new call replaces the text of the one
// before.
TEST(ZnParamMessage, FormatPairs)
{
    CZnParamMessage named;
    named.SetNamedParamString("file_name", u"'a'");
    named.SetNamedParamString("file_size", u"12");
    std::u16string text;
    CZnParamMessage::FormatPairs(named, text, u"%1=%2", u", ");
    EXPECT_EQ(text, u"file_name='a', file_size=12");
    CZnParamMessage::FormatPairs(named, text, u"%1", u",");
    EXPECT_EQ(text, u"file_name,file_size");

    CZnParamMessage keyed;
    keyed.SetParamString(7, u"x");
    CZnParamMessage::FormatPairs(keyed, text, u"[%1:%2]", u"");
    EXPECT_EQ(text, u"[7:x]");
}

// The set grows over the calls and is not cleared. A string is split at commas and semicolons into
// 32-digit hex numbers, where the zero entry and the junk are dropped; a plain integer adds
// nothing. That leaves 1, 5 and 10.
TEST(ZnParamMessage, CollectUint128List)
{
    std::set<UINT128> ids;
    CollectUint128List(CZnVariant(UINT128(0, 5)), ids);
    CollectUint128List(CZnVariant(u"00000000000000000000000000000001,"
                                  u"00000000000000000000000000000000;"
                                  u"0000000000000000000000000000000A;junk"),
                       ids);
    CZnVariant number;
    number.SetInt(9);
    CollectUint128List(number, ids);
    EXPECT_EQ(ids, (std::set<UINT128>{UINT128(0, 1), UINT128(0, 5), UINT128(0, 10)}));
}

TEST(ZnParamMessageList, EncodeAndReadBack)
{
    ZnParamMessageList list;
    for (uint32_t i = 0; i < 3; ++i) {
        CZnParamMessage& m = list.AddTail();
        m.SetParamUInt(129, i);
        m.SetParamString(8, u"file");
    }
    ZnByteBuffer buffer;
    const int32_t total = ZnParamMessageList::Encode(list, buffer, 0);
    ASSERT_EQ(total, buffer.GetUnreadCount());

    ZnParamMessageList read;
    EXPECT_EQ(ReadParamMessageList(read, buffer), total);
    ASSERT_EQ(read.GetCount(), 3);
    uint32_t expected = 0;
    for (const CZnParamMessage& m : read)
        EXPECT_EQ(m.GetParamUInt(129), expected++);
    // Reading does not consume the list, so a caller has to skip the returned number of bytes
    // itself.
    EXPECT_EQ(buffer.GetReadPosition(), 0);

    // A cut last message: the complete ones stay, the cut one is not added.
    ZnByteBuffer cut;
    cut.WriteBytes(buffer.GetReadPointer(), total - 1);
    ZnParamMessageList partial;
    EXPECT_EQ(ReadParamMessageList(partial, cut), ZN_DECODE_NEED_MORE);
    EXPECT_EQ(partial.GetCount(), 2);
    // A message that cannot be encoded writes nothing of the list.
    list.AddTail();
    // The message just added has neither kind nor parameters. The three before it could be
    // encoded, so the empty buffer shows that a list is written whole or not at all.
    ZnByteBuffer refused;
    EXPECT_EQ(ZnParamMessageList::Encode(list, refused, 0), -1);
    EXPECT_EQ(refused.GetUnreadCount(), 0);
}

// Whatever way the message after the complete ones fails (cut, or malformed in its
// header, in an item, after its last item), the list ends with the complete ones,
// untouched, and the result is that of the failed message.
TEST(ZnParamMessageList, AFailedMessageAfterCompleteOnesIsNotKept)
{
    ZnParamMessageList complete;
    for (uint32_t i = 0; i < 2; ++i) {
        CZnParamMessage& m = complete.AddTail();
        m.SetParamUInt(129, i);
        m.SetParamString(8, u"file");
    }
    ZnByteBuffer good;
    const int32_t goodBytes = ZnParamMessageList::Encode(complete, good, 0);
    ASSERT_GT(goodBytes, 0);

    struct Case { const char* what; const char* tail; int32_t result; };
    // Apart from the first tail, the second byte is the total length and the third the item count.
    // 03 07 02 11 05 promises 7 bytes and has 5, so more may come. 03 01 01 claims 1 byte, less
    // than its own three-byte header. 03 06 01 11 05 00 has one item that ends at byte 5 of 6.
    const Case cases[] = {
        {"cut in its length field", "0B 05", ZN_DECODE_NEED_MORE},
        {"cut in its items", "03 07 02 11 05", ZN_DECODE_NEED_MORE},
        {"bit 0 clear", "02 05 01 11 05", ZN_DECODE_MALFORMED},
        {"length shorter than its header", "03 01 01", ZN_DECODE_MALFORMED},
        {"second item repeats the first key", "03 07 02 11 05 11 06", ZN_DECODE_MALFORMED},
        {"bytes left after the last item", "03 06 01 11 05 00", ZN_DECODE_MALFORMED},
    };
    for (const Case& c : cases) {
        ZnByteBuffer buffer;
        buffer.WriteBytes(good.GetReadPointer(), goodBytes);
        const std::vector<uint8_t> tail = HexBytes(c.tail);
        buffer.WriteBytes(tail.data(), static_cast<int32_t>(tail.size()));

        ZnParamMessageList read;
        EXPECT_EQ(ReadParamMessageList(read, buffer), c.result) << c.what;
        EXPECT_EQ(buffer.GetReadPosition(), 0) << c.what;
        ASSERT_EQ(read.GetCount(), 2) << c.what;
        uint32_t expected = 0;
        // Counts and values are checked too, because a failed message decoded into a kept element
        // would leave the list's count at 2.
        for (const CZnParamMessage& m : read) {
            EXPECT_EQ(m.GetCount(), 2) << c.what;
            EXPECT_EQ(m.GetParamUInt(129), expected++) << c.what;
            EXPECT_EQ(m.GetParamString(8), u"file") << c.what;
        }
    }
}

TEST(ZnParamMessageCarriers, CarryTheirMember)
{
    CZnParamMessageWithList withList;
    withList.SetParamUInt(3, 1);
    // The carrier is the source here, so its own parameters become the first element of its own
    // list.
    withList.GetList().AddTailCopy(withList);
    withList.GetList().AddTail().SetParamString(8, u"second");
    EXPECT_EQ(withList.GetList().GetCount(), 2);

    CZnParamMessageWithArray withArray;
    withArray.GetArray().Add(7);
    withArray.GetArray().Add(9);
    EXPECT_EQ(withArray.GetArray().GetCount(), 2);

    // Owned through the base, as receivers hold them.
    std::unique_ptr<CZnParamMessage> owned = std::make_unique<CZnParamMessageWithList>();
    // The cast is needed because the pointer has the base type and GetList belongs to the derived
    // one. Destroying the object through that pointer relies on a virtual destructor.
    static_cast<CZnParamMessageWithList&>(*owned).GetList().AddTail().SetParamUInt(1, 1);
    owned.reset(); // ASan reports the list if the destructor missed it
}

} // namespace
