/*
 * Checks that a file's identity and its learned attributes survive the forms they are passed on
 * in. An alias is written to a parameter message and read back, once whole and once with shortened
 * attribute bytes. Ageing is then run over attributes with different times to live, to see which
 * ones go and which stay. The last test takes a channel link apart layer by layer, down to the
 * parameters that name the file.
 */
#include "transceiver/ZnFtFileAliasParams.h"

#include <gtest/gtest.h>

#include "core/ZnBase64.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "transceiver/ZnChannelLink.h"

namespace {

// In seconds, the unit the ageing test uses for elapsed times, ages and times to live alike.
constexpr int64_t kDay = 86400;

CZnVariant Text(const char16_t* text) { return CZnVariant(std::u16string(text)); }

TEST(ZnFtFileAliasParams, RoundTripKeepsIdentityAndFirstValueOfEachAttribute) {
    CZnKadFileAlias alias;
    alias.fileHash = UINT128(3, 4);
    alias.fileType = 1;
    alias.fileName = u"Name";
    alias.ownerName = u"Owner";
    alias.AddSubAttribute(5, 32, 0, 10, 3600, Text(u"Jazz"));
    // After the attribute index come level, locale, age, time to live and value. All of them
    // differ from the attribute above, so the checks on index 4 would notice a mix-up between the
    // two or between the fields.
    alias.AddSubAttribute(4, 16, 2, 20, 7200, Text(u"About"));
    CZnParamMessage message;
    ASSERT_TRUE(AddParameters_FileAlias(message, alias));
    CZnKadFileAlias read;
    ASSERT_TRUE(ReadParameters_FileAlias(read, message));
    EXPECT_TRUE(read.IsSameAlias(alias));
    const CZnKadFileSubAttribute* about = read.GetSubAttribute(4, false);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->level, 16);
    EXPECT_EQ(about->locale, 2);
    EXPECT_EQ(about->age, 20u);
    EXPECT_EQ(about->timeToLive, 7200u);
    EXPECT_EQ(about->value.GetString(), u"About");

    // Attribute bytes cut short: the values before the cut stay, the read reports it.
    ZnByteBuffer bytes = message.GetParamBinary(PARAM_ALIAS_ATTRIBUTES);
    // Shortens only the attribute bytes and leaves the other parameters as they were, so the
    // failed read can come from nothing but the cut.
    message.SetParamBinary(PARAM_ALIAS_ATTRIBUTES, bytes.GetReadPointer(), bytes.GetUnreadCount() - 3);
    CZnKadFileAlias cut;
    EXPECT_FALSE(ReadParameters_FileAlias(cut, message));
}

TEST(ZnFtFileAliasParams, AgeingRemovesWhatExpiredButKeepsRegisteredWhileOthersLive) {
    struct Case {
        const char* name;
        int64_t elapsed;
        uint32_t genreTtl;
        bool genreLeft;
        bool registeredLeft;
    };
    // In the last row 200 days pass: the genre lives for 300 and stays, and attribute 13 stays
    // with it although its own 40 days are over. In the second row the genre has 40 days too, so
    // nothing keeps attribute 13 and both go.
    const Case cases[] = {
        {"nothing expires", kDay, uint32_t(40 * kDay), true, true},
        {"both expire", 200 * kDay, uint32_t(40 * kDay), false, false},
        {"registered expires, genre lives on", 200 * kDay, uint32_t(300 * kDay), true, true},
    };
    for (const Case& c : cases) {
        CZnKadFileAlias alias;
        alias.AddSubAttribute(5, 32, 0, 0, c.genreTtl, Text(u"Jazz"));
        CZnVariant registered;
        registered.SetUInt(1);
        alias.AddSubAttribute(13, 32, 0, 0, uint32_t(40 * kDay), registered);
        // True in every row, whether or not something was removed; the alias without attributes at
        // the end gives false.
        EXPECT_TRUE(AgeAliasBy(alias, c.elapsed)) << c.name;
        EXPECT_EQ(alias.GetSubAttribute(5, false) != nullptr, c.genreLeft) << c.name;
        EXPECT_EQ(alias.GetSubAttribute(13, false) != nullptr, c.registeredLeft) << c.name;
        if (const CZnKadFileSubAttribute* genre = alias.GetSubAttribute(5, false)) {
            // The age started at 0, so it equals the elapsed time, for example 86400 after one
            // day.
            EXPECT_EQ(genre->age, uint32_t(c.elapsed)) << c.name;
        }
    }
    CZnKadFileAlias empty;
    EXPECT_FALSE(AgeAliasBy(empty, kDay));
    EXPECT_FALSE(AgeAliasBy(empty, 0));
}

TEST(ZnChannelLink, LinksCarryTheFileIdentity) {
    const std::u16string link = BuildChannelLink(UINT128(1, 2), 1, u"Name", u"Owner", u"", u"Name");
    EXPECT_TRUE(IsChannelLink(link));
    EXPECT_TRUE(IsChannelLink(u"  vm://abc"));
    EXPECT_FALSE(IsChannelLink(u"http://vm/"));
    ZnByteBuffer bytes;
    ASSERT_TRUE(Base64DecodeToBuffer(std::u16string_view(link).substr(5), bytes));
    CZnParamMessage outer;
    ASSERT_GT(CZnParamMessage::Decode(outer, bytes), 0);
    EXPECT_EQ(outer.GetParamUInt(PARAM_RECORD_KIND), 4u);
    CZnParamMessage inner;
    // The link holds two nested messages: the outer one carries the record kind and a payload, and
    // the payload is itself an encoded message with the file's parameters.
    ASSERT_GT(CZnParamMessage::Decode(inner, outer.GetParamBinary(PARAM_PAYLOAD)), 0);
    EXPECT_EQ(inner.GetParamUInt128(PARAM_FILE_HASH), UINT128(1, 2));
    EXPECT_EQ(inner.GetParamString(PARAM_NAME), u"Name");
    EXPECT_FALSE(inner.HasParam(PARAM_DISPLAY_NAME)); // equal to the name
    EXPECT_FALSE(inner.HasParam(PARAM_GENRE));        // empty
}

} // namespace
