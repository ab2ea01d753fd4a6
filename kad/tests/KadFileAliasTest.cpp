/*
 * Checks how an alias keeps its attribute values, which are stored under an attribute index, a
 * level and a locale, each with an age and a time to live. Values enter through AddSubAttribute or
 * MergeFrom, where a smaller age wins, and leave through readers that take the greatest key, can
 * be asked for live values alone and can turn them into text or integers. Further tests cover the
 * identity (hash, type, file name and owner name) that decides whether two aliases may merge, the
 * bounds on stored values and the text dump. Each test builds its own aliases, so no state passes
 * between them.
 */
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileSubAttribute.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {
CZnVariant Text(const char16_t* text) { return CZnVariant(text); }
} // namespace

// Both calls in a case use the same key, 5/32/0, on a new alias, so the second is a replacement
// and its return value tells whether the new value was taken.
TEST(KadFileAlias, SubAttributeReplacementKeepsFresherValueAndLargerTtl)
{
    struct Case {
        uint32_t age1, ttl1, age2, ttl2;
        bool stored;
        uint32_t age, ttl;
        const char16_t* value;
    };
    // Age and TTL are settled separately once the newcomer wins. In the second row age 50 beats
    // 60, so "second" is stored, while the TTL becomes the larger of 1000 and 500. A losing report
    // changes nothing, not even the TTL: the first row keeps 1000 although 5000 was offered. In
    // the last row 0x80000000 would be negative as a signed number and would wrongly count as
    // fresher than 5.
    const Case cases[] = {
        {50, 1000, 60, 5000, false, 50, 1000, u"first"},  // older report loses
        {60, 1000, 50, 500, true, 50, 1000, u"second"},   // fresher wins, TTL never shrinks
        {60, 1000, 50, 5000, true, 50, 5000, u"second"},
        {60, 1000, 60, 5000, false, 60, 1000, u"first"},  // equal age is not fresher
        {0x80000000u, 1, 5, 2, true, 5, 2, u"second"},    // ages compare unsigned
    };
    for (const Case& c : cases) {
        CZnKadFileAlias alias;
        ASSERT_TRUE(alias.AddSubAttribute(5, 32, 0, c.age1, c.ttl1, Text(u"first")));
        EXPECT_EQ(alias.AddSubAttribute(5, 32, 0, c.age2, c.ttl2, Text(u"second")), c.stored);
        const CZnKadFileSubAttribute* sub = alias.FindSubAttribute(5, 32);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->age, c.age);
        EXPECT_EQ(sub->timeToLive, c.ttl);
        EXPECT_EQ(sub->value.GetString(), c.value);
    }
}

TEST(KadFileAlias, ReadersPickGreatestKeyLiveValueAndNewest)
{
    CZnKadFileAlias alias;
    EXPECT_EQ(alias.GetSubAttribute(13, false), nullptr);
    EXPECT_FALSE(alias.HasAttributes());
    // The TTLs sit on both sides of the live limit: 600 still counts as live and 599 does not.
    // Level 48 is the greater key but the dying one, so the two readers must disagree.
    alias.AddSubAttribute(13, 32, 0, 20, 600, CZnVariant(u"low"));
    alias.AddSubAttribute(13, 48, 0, 30, 599, CZnVariant(u"high"));
    alias.AddSubAttribute(11, 32, 1033, 10, 90000, CZnVariant(u"loc"));
    alias.AddSubAttribute(12, 32, 0, 10, 86399, CZnVariant(u"same age, later"));
    EXPECT_EQ(alias.GetSubAttribute(13, false)->level, 48);
    EXPECT_EQ(alias.GetSubAttribute(13, true)->level, 32);
    // The field is written directly because adding the value again could not lower its TTL.
    alias.FindSubAttribute(13, 32)->timeToLive = 599;
    EXPECT_EQ(alias.GetSubAttribute(13, true), nullptr);
    EXPECT_EQ(alias.FindSubAttribute(11, 32), nullptr); // only locale 0
    // The smallest age is the newest. Attributes 11 and 12 tie at age 10, and the tie goes to 11,
    // which was added first and also has the lower index.
    EXPECT_EQ(alias.GetNewestSubAttribute()->attributeIndex, 11);

    CZnKadFileAlias copy;
    // The last argument asks for a live value. Both values of attribute 13 are at 599 by now, so
    // the first copy finds nothing to take and the second takes the greatest key, level 48.
    EXPECT_FALSE(alias.CopyAttributeTo(copy, 13, true));
    EXPECT_TRUE(alias.CopyAttributeTo(copy, 13, false));
    EXPECT_EQ(copy.FindSubAttribute(13, 48)->value.GetString(), u"high");

    // The limit is a cap of 86400 seconds: 90000 is cut down to it and 86399 stays as it is.
    alias.LimitAttributeTTL();
    EXPECT_EQ(alias.GetSubAttribute(11, false)->timeToLive, 86400u);
    EXPECT_EQ(alias.GetSubAttribute(12, false)->timeToLive, 86399u);

    // Removal needs the exact key, so level 40 removes nothing. When the last value of attribute
    // 13 goes, the attribute entry itself must leave the group, or HasAttributes could not become
    // false at the end.
    EXPECT_FALSE(alias.RemoveSubAttribute(13, 40, 0));
    EXPECT_TRUE(alias.RemoveSubAttribute(13, 48, 0));
    EXPECT_TRUE(alias.RemoveSubAttribute(13, 32, 0));
    EXPECT_EQ(alias.GetAttributeGroup()->Find(13), nullptr);
    EXPECT_TRUE(alias.RemoveSubAttribute(11, 32, 1033));
    EXPECT_TRUE(alias.RemoveSubAttribute(12, 32, 0));
    EXPECT_FALSE(alias.HasAttributes());
}

TEST(KadFileAlias, MergeFromWithAndWithoutIdentityCopy)
{
    CZnKadFileAlias source;
    source.fileHash = UINT128(1, 2);
    source.fileType = 1;
    source.fileName = u"Radio";
    source.ownerName = u"Owner";
    source.AddSubAttribute(12, 32, 0, 5, 700, CZnVariant(u"src"));

    CZnKadFileAlias other;
    other.fileHash = UINT128(9, 9);
    other.fileName = u"Else";
    other.AddSubAttribute(3, 32, 0, 1, 700, CZnVariant(u"mine"));
    // Without the identity copy, a merge between different identities is refused as a whole:
    // neither the name nor the attribute values of the target may change.
    EXPECT_FALSE(other.MergeFrom(source, false, true));
    EXPECT_EQ(other.fileName, u"Else");
    EXPECT_EQ(other.GetSubAttribute(12, false), nullptr);

    ASSERT_TRUE(other.MergeFrom(source, true, true));
    EXPECT_TRUE(other.IsSameAlias(source));
    EXPECT_EQ(other.fileName, u"Radio");
    EXPECT_EQ(other.GetSubAttribute(3, false), nullptr); // own values dropped with the identity
    EXPECT_EQ(other.GetSubAttribute(12, false)->value.GetString(), u"src");

    // Names that differ only in case are the same identity, so this merge needs no identity copy,
    // and the target keeps its own spelling. Source age 5 beats 9, so "src" replaces "stale",
    // while the TTL stays at the larger 900 instead of dropping to 700.
    CZnKadFileAlias sameIgnoringCase;
    sameIgnoringCase.fileHash = UINT128(1, 2);
    sameIgnoringCase.fileType = 1;
    sameIgnoringCase.fileName = u"RADIO";
    sameIgnoringCase.ownerName = u"owner";
    sameIgnoringCase.AddSubAttribute(12, 32, 0, 9, 900, CZnVariant(u"stale"));
    ASSERT_TRUE(sameIgnoringCase.MergeFrom(source, false, true));
    EXPECT_EQ(sameIgnoringCase.fileName, u"RADIO");
    const CZnKadFileSubAttribute* merged = sameIgnoringCase.GetSubAttribute(12, false);
    EXPECT_EQ(merged->value.GetString(), u"src");
    EXPECT_EQ(merged->timeToLive, 900u);

    CZnKadFileAlias identityOnly;
    ASSERT_TRUE(identityOnly.MergeFrom(source, true, false));
    EXPECT_TRUE(identityOnly.IsSameAlias(source));
    EXPECT_FALSE(identityOnly.HasAttributes());
}

TEST(KadFileAlias, MergeIsIdempotent)
{
    CZnKadFileAlias source;
    source.fileType = 1;
    for (int32_t index = 2; index < 8; ++index)
        for (int32_t level : {32, 48})
            source.AddSubAttribute(index, level, index * 7, 100 - index, 1000u * index, CZnVariant(u"v"));
    CZnKadFileAlias target;
    // The type must equal that of the source, since the merge below does not copy the identity and
    // would otherwise be refused.
    target.fileType = 1;
    // This has the same key as a source value, because the locale there is 3 * 7 = 21. The source
    // age is 100 - 3 = 97, so the value here, at age 1, survives the merge. The total is therefore
    // 6 indexes times 2 levels = 12, not 13.
    target.AddSubAttribute(3, 32, 21, 1, 50, CZnVariant(u"fresher"));
    ASSERT_TRUE(target.MergeFrom(source, false, true));

    // The values are recorded in iteration order, so comparing two snapshots also catches a change
    // of order.
    const auto snapshot = [](const CZnKadFileAlias& alias) {
        std::vector<std::tuple<int32_t, int32_t, int32_t, uint32_t, uint32_t, std::u16string>> values;
        for (const CZnKadFileSubAttribute* s = alias.GetFirstSubAttribute(); s; s = alias.GetNextSubAttribute(s))
            values.emplace_back(s->attributeIndex, s->level, s->locale, s->age, s->timeToLive, s->value.GetString());
        return values;
    };
    const auto once = snapshot(target);
    ASSERT_TRUE(target.MergeFrom(source, false, true));
    // Merging an alias into itself walks the list it may write to. Equal ages do not replace, so
    // nothing may change.
    ASSERT_TRUE(target.MergeFrom(target, false, true));
    EXPECT_EQ(snapshot(target), once);
    EXPECT_EQ(once.size(), 12u);
    EXPECT_EQ(target.GetSubAttribute(3, false)->level, 48);
}

TEST(KadFileAlias, TypedReadersAndBounds)
{
    CZnKadFileAlias alias;
    CZnVariant number;
    number.SetInt(-5);
    // The two bytes after "caf" are one character in UTF-8, and the text reader must give it back
    // as the single character U+00E9.
    CZnVariant narrow("caf\xC3\xA9");
    alias.AddSubAttribute(12, 32, 0, 0, 600, number);
    alias.AddSubAttribute(3, 32, 0, 0, 600, narrow);
    alias.AddSubAttribute(5, 32, 0, 0, 599, CZnVariant(u"dying"));
    struct Case { int32_t index; bool live; const char16_t* text; bool numeric; int64_t value; };
    const Case cases[] = {
        {12, true, u"", true, -5},
        {3, true, u"caf\u00E9", false, 0},
        {5, true, u"", false, 0},
        {5, false, u"dying", false, 0},
        {9, false, u"", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alias.GetAttributeText(c.index, c.live), c.text) << c.index;
        int64_t value = 99;
        // The return value of the query separates a stored number from a missing, dying or textual
        // value, which GetAttributeInt turns into 0 in all these cases.
        EXPECT_EQ(alias.QueryAttributeInt(c.index, c.live, value), c.numeric) << c.index;
        EXPECT_EQ(alias.GetAttributeInt(c.index, c.live), c.value) << c.index;
    }

    // Outside records cannot grow an alias without end.
    CZnKadFileAlias flooded;
    // Attribute 5 is filled past its own limit first and then counts as one of the kMaxAttributes.
    // Each other attribute holds a single value, which gives the expected kMaxSubAttributes +
    // kMaxAttributes - 1.
    for (int32_t level = 0; level < 100; ++level)
        flooded.AddSubAttribute(5, level, 0, 0, 600, CZnVariant(u"x"));
    for (int32_t index = 100; index < 300; ++index)
        flooded.AddSubAttribute(index, 0, 0, 0, 600, CZnVariant(u"x"));
    int32_t values = 0, attributes = 0;
    for (const CZnKadFileSubAttribute* s = flooded.GetFirstSubAttribute(); s; s = flooded.GetNextSubAttribute(s))
        ++values;
    attributes = flooded.GetAttributeGroup()->GetCount();
    EXPECT_EQ(attributes, CZnKadFileAlias::kMaxAttributes);
    EXPECT_EQ(values, CZnKadFileAlias::kMaxSubAttributes + CZnKadFileAlias::kMaxAttributes - 1);
    // A known value is still refreshed at the bound.
    EXPECT_TRUE(flooded.AddSubAttribute(5, 0, 0, 0, 600, CZnVariant(u"y")) == false);
    // The refusal just above came from equal ages, not from the bound. Raising the stored age to
    // 10 makes a report of age 1 fresher, and it replaces the value without needing a new slot.
    flooded.FindSubAttribute(5, 0)->age = 10;
    EXPECT_TRUE(flooded.AddSubAttribute(5, 0, 0, 1, 600, CZnVariant(u"y")));
}

TEST(KadFileAlias, DumpShowsSetFieldsAndOnlyTheStartOfStreamLocations)
{
    CZnKadFileAlias alias;
    alias.fileType = 1;
    alias.fileName = u"Radio";
    alias.AddSubAttribute(11, 32, 0, 0, 600, CZnVariant(u"mms://user:pw@host/stream"));
    alias.AddSubAttribute(5, 32, 0, 0, 600, CZnVariant(u"Jazz and more"));
    const auto text = [](const CZnObject& object) {
        ZnStringList lines;
        object.DumpDetails(lines, 0);
        std::u16string all;
        for (const std::u16string& line : lines)
            all += line + u"\n";
        return all;
    };
    const std::u16string own = text(alias);
    EXPECT_NE(own.find(u"File Type:\t1\n"), std::u16string::npos);
    EXPECT_NE(own.find(u"File Name:\tRadio\n"), std::u16string::npos);
    EXPECT_EQ(own.find(u"File Hash ID"), std::u16string::npos);
    EXPECT_EQ(own.find(u"Owner Name"), std::u16string::npos);
    // A stream location can carry a user name and password, so its dump stops after ten
    // characters. "Jazz and more" is longer than that and is still shown whole, so the cut depends
    // on the attribute and not on the length.
    const std::u16string location = text(*alias.GetSubAttribute(11, false));
    EXPECT_NE(location.find(u"Value:\tmms://user...\n"), std::u16string::npos);
    EXPECT_EQ(location.find(u"pw@host"), std::u16string::npos);
    EXPECT_NE(text(*alias.GetSubAttribute(5, false)).find(u"Value:\tJazz and more\n"), std::u16string::npos);
}
