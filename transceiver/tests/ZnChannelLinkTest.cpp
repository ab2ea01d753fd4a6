#include "transceiver/ZnChannelLink.h"

#include "core/ZnBase64.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"

#include <gtest/gtest.h>

namespace {

// A link text around any inner message, with any outer record kind.
std::u16string WrapAsLink(const CZnParamMessage& inner, uint32_t recordKind = 4, std::u16string prefix = u"vm://") {
    ZnByteBuffer innerBytes;
    CZnParamMessage::Encode(inner, innerBytes);
    CZnParamMessage outer;
    outer.SetParamUInt(PARAM_RECORD_KIND, recordKind);
    outer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, innerBytes);
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(outer, bytes);
    return prefix + Base64Encode(bytes.GetReadPointer(), size_t(bytes.GetUnreadCount()));
}

// The smallest set of fields these tests expect to parse: kind, hash, name and owner name.
// RefusesWhatIsNotACompleteLink shows that leaving out the owner name alone is enough for a
// refusal.
CZnParamMessage ValidInner() {
    CZnParamMessage inner;
    inner.SetParamUInt(PARAM_FILE_KIND, 1);
    inner.SetParamUInt128(PARAM_FILE_HASH, UINT128(7, 9));
    inner.SetParamString(PARAM_NAME, u"news");
    inner.SetParamString(PARAM_OWNER_NAME, u"example.org");
    return inner;
}

TEST(ZnChannelLink, BuildAndParseGiveBackTheFields) {
    struct Case {
        const char16_t* name;
        const char16_t* displayName;
        const char16_t* genre;
        const char16_t* expectedDisplay;
        bool hasDisplayKey;
    };
    const Case cases[] = {
        {u"news", u"news", u"", u"news", false},
        {u"news", u"Nachrichten \u00fcber alles", u"Talk", u"Nachrichten \u00fcber alles", true},
        {u"\u65b0\u95fb", u"\u65b0\u95fb", u"\u97f3\u4e50", u"\u65b0\u95fb", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const std::u16string link = BuildChannelLink(UINT128(0x0102030405060708ull, 42), 1, c.name, u"example.org",
                                                     c.genre, c.displayName);
        // One line however long: links are copied and pasted one per line.
        EXPECT_GT(link.size(), 76u);
        EXPECT_EQ(link.find_first_of(u"\r\n"), std::u16string::npos);
        CZnParamMessage parsed;
        ASSERT_TRUE(ParseChannelLink(link, parsed));
        // The display name travels only when it differs from the name. In the first and third case
        // they are equal, so the key is absent and ExtractChannelLinkFields must fall back to the
        // name.
        EXPECT_EQ(parsed.HasParam(PARAM_DISPLAY_NAME), c.hasDisplayKey);
        EXPECT_EQ(parsed.HasParam(PARAM_GENRE), c.genre[0] != 0);
        ZnChannelLinkFields fields;
        ASSERT_TRUE(ExtractChannelLinkFields(parsed, fields));
        EXPECT_EQ(fields.id, UINT128(0x0102030405060708ull, 42));
        EXPECT_EQ(fields.kind, 1u);
        EXPECT_EQ(fields.name, c.name);
        EXPECT_EQ(fields.domain, u"example.org");
        EXPECT_EQ(fields.displayName, c.expectedDisplay);
        EXPECT_EQ(fields.genre, c.genre);
    }
}

TEST(ZnChannelLink, ALongLinkStaysOnOneLine) {
    // The name alone is 220 characters (20 of address and 200 of filler), so the Base64 text is
    // far longer than in the cases above.
    const std::u16string name = u"mms://media.example/" + std::u16string(200, u'n');
    const std::u16string link = BuildChannelLink(UINT128(7, 9), 1, name, u"example.org", u"News", u"Display");
    ASSERT_GT(link.size(), 76u);
    EXPECT_EQ(link.find_first_of(u"\r\n"), std::u16string::npos);
    CZnParamMessage parsed;
    ASSERT_TRUE(ParseChannelLink(link, parsed));
    EXPECT_EQ(parsed.GetParamString(PARAM_NAME), name);
}

TEST(ZnChannelLink, SchemeCaseSpacesAndSlashesAreAccepted) {
    const CZnParamMessage inner = ValidInner();
    for (const char16_t* prefix : {u"vm://", u"  VM://", u"\tVm:", u"vm:////"}) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(prefix)));
        CZnParamMessage parsed;
        EXPECT_TRUE(ParseChannelLink(WrapAsLink(inner, 4, prefix) + u" \r\n", parsed));
        EXPECT_EQ(parsed.GetParamString(PARAM_NAME), u"news");
    }
}

TEST(ZnChannelLink, RefusesWhatIsNotACompleteLink) {
    CZnParamMessage noDomain = ValidInner();
    // RemoveAll empties the whole message, so three fields are set again and only the owner name
    // stays missing.
    noDomain.RemoveAll();
    noDomain.SetParamUInt(PARAM_FILE_KIND, 1);
    noDomain.SetParamUInt128(PARAM_FILE_HASH, UINT128(7, 9));
    noDomain.SetParamString(PARAM_NAME, u"news");
    CZnParamMessage textKind = ValidInner();
    // The same digit as in ValidInner, but stored as text: the parser must check the type of a
    // value and not just that the key is there.
    textKind.SetParamString(PARAM_FILE_KIND, u"1");
    CZnParamMessage numberName = ValidInner();
    numberName.SetParamUInt(PARAM_NAME, 5);
    CZnParamMessage textId = ValidInner();
    textId.SetParamString(PARAM_FILE_HASH, u"0102");

    // The list runs from texts that fail before decoding to well-formed messages with one wrong
    // detail. The last entry starts with a valid link and adds kMaxChannelLinkLength characters,
    // so it exceeds the limit whatever the length of the link itself.
    const std::u16string refused[] = {
        u"",
        u"vm://",
        u"http://vm/abc",
        u"vm://not base64!",
        u"vm://AAAA",
        WrapAsLink(ValidInner(), 3),
        WrapAsLink(noDomain),
        WrapAsLink(textKind),
        WrapAsLink(numberName),
        WrapAsLink(textId),
        WrapAsLink(ValidInner()) + std::u16string(kMaxChannelLinkLength, u'A'),
    };
    for (size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(i);
        CZnParamMessage parsed;
        // A key left from earlier use of the output message. It must be gone after a refusal, so a
        // caller can't mistake old contents for a parsed link.
        parsed.SetParamUInt(PARAM_REPLY_THREAD, 1);
        EXPECT_FALSE(ParseChannelLink(refused[i], parsed));
        EXPECT_FALSE(parsed.HasParam(PARAM_REPLY_THREAD));
    }
}

TEST(ZnChannelLink, OnlyTheLinksOwnKeysTravelOn) {
    CZnParamMessage inner = ValidInner();
    inner.SetParamString(PARAM_GENRE, u"Talk");
    inner.SetParamUInt(PARAM_REPLY_THREAD, 1234);
    inner.SetParamUInt(PARAM_REPLY_WINDOW, 5678);
    inner.SetParamUInt(PARAM_MESSAGE_KIND, 2);
    inner.SetParamUInt(PARAM_OPEN_PLAYER, 0);
    CZnParamMessage parsed;
    ASSERT_TRUE(ParseChannelLink(WrapAsLink(inner), parsed));
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < parsed.GetCount(); ++i)
        keys.push_back(parsed.GetKeyAt(i));
    // Nine keys go in and five come out. The comparison covers count and order as well, so one
    // extra key would fail it.
    EXPECT_EQ(keys, (std::vector<int32_t>{PARAM_FILE_KIND, PARAM_FILE_HASH, PARAM_NAME, PARAM_OWNER_NAME, PARAM_GENRE}));
}

} // namespace
