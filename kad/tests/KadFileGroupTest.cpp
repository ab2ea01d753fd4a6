/*
 * Checks the containers above a file alias: a group of files found by hash, the aliases and
 * sources of each file, and keywords found by id. The find-or-create calls share a flag that
 * decides whether a miss returns null or makes the object, and an alias lookup can make the file
 * on its way. The tests follow the lookup indexes as objects are renamed, deleted or removed in
 * bulk, and check that full containers refuse new entries but still find the old ones.
 */
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileAlias_Kad.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadKeywordGroup.h"

#include "core/FormatInteger.h"

#include <gtest/gtest.h>

TEST(KadFileGroup, FindOrCreateFilesAndAliases)
{
    CZnKadFileGroup group;
    const UINT128 hash(3, 4);
    // A lookup without the create flag must leave no trace. The alias lookup goes through a file,
    // so the count of 0 shows that it did not make one on the way.
    EXPECT_EQ(group.FindOrCreateFile(hash, false), nullptr);
    EXPECT_EQ(group.FindOrCreateFileAlias(hash, 1, u"Name", u"Owner", false), nullptr);
    EXPECT_EQ(group.GetCount(), 0);

    // One call makes both the file and the alias, and the last argument picks the runtime class of
    // the alias.
    CZnKadFileAlias* alias =
        group.FindOrCreateFileAlias(hash, 1, u"Name", u"Owner", true, CZnKadFileAlias_Kad::GetThisClass());
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->GetRuntimeClass(), CZnKadFileAlias_Kad::GetThisClass());
    CZnKadFile* file = group.FindOrCreateFile(hash, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fileHash, hash);
    // Name and owner are compared without regard to case, so this finds the existing alias.
    EXPECT_EQ(group.FindOrCreateFileAlias(hash, 1, u"NAME", u"owner", false), alias);
    EXPECT_EQ(group.FindOrCreateFileAliasOf(*alias, false), alias);

    // Here the identity is taken from another alias. It is a stack object outside the group, and
    // the group makes an alias of its own with the same identity.
    CZnKadFileAlias elsewhere;
    elsewhere.fileHash = UINT128(5, 6);
    elsewhere.fileType = 2;
    elsewhere.fileName = u"Other";
    EXPECT_EQ(group.FindOrCreateFileAliasOf(elsewhere, false), nullptr);
    CZnKadFileAlias* made = group.FindOrCreateFileAliasOf(elsewhere, true);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsSameAlias(elsewhere));
    EXPECT_EQ(group.GetCount(), 2);
    // A class that is no alias makes nothing.
    EXPECT_EQ(group.FindOrCreateFileAlias(hash, 1, u"x", u"y", true, CZnKadFile::GetThisClass()), nullptr);

    // An alias that takes over another identity is found under its new name.
    CZnKadFileAlias renamed;
    renamed.fileHash = hash;
    renamed.fileType = 1;
    renamed.fileName = u"New";
    renamed.ownerName = u"Owner";
    // The identity changes inside an alias that is already indexed. The lookup must follow: the
    // new name finds the same object and the old name finds nothing.
    ASSERT_TRUE(alias->MergeFrom(renamed, true, false));
    EXPECT_EQ(group.FindOrCreateFileAlias(hash, 1, u"new", u"owner", false), alias);
    EXPECT_EQ(group.FindOrCreateFileAlias(hash, 1, u"Name", u"Owner", false), nullptr);

    // The index follows the child list.
    delete file;
    // The file was deleted directly and not through the group. An index entry left behind would
    // return a dangling pointer here.
    EXPECT_EQ(group.FindOrCreateFile(hash, false), nullptr);
}

TEST(KadFileGroup, KeywordsAreFoundOrCreatedByIdWithTheirText)
{
    CZnKadKeywordGroup keywords;
    EXPECT_EQ(keywords.FindOrCreateKeyword(UINT128(0, 1), u"jazz", false), nullptr);
    CZnKadKeyword* jazz = keywords.FindOrCreateKeyword(UINT128(0, 1), u"jazz", true);
    ASSERT_NE(jazz, nullptr);
    EXPECT_EQ(jazz->keywordText, u"jazz");
    // The id alone is the key. The text is used when the keyword is made, so an empty text still
    // finds "jazz".
    EXPECT_EQ(keywords.FindOrCreateKeyword(UINT128(0, 1), u"", false), jazz);
    EXPECT_EQ(keywords.GetCount(), 1);
}

TEST(KadFile, AddFileSourceRefreshesOnlyFromRecordsNotOlder)
{
    CZnKadFile file;
    ZnKadContactInfo record;
    record.contactId = UINT128(7, 7);
    record.age = 100;
    record.timeToLive = 1;
    CZnKadFileSource* source = file.AddFileSource(record);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(file.GetSourceGroup(false), nullptr);

    struct Case { uint32_t age, ttl, expectAge, expectTtl; };
    // The rows run in order on one source, each starting from what the row before left. Age 101 is
    // older than 100 and is ignored, while an equal age refreshes the source, unlike attribute
    // values, where an equal age loses.
    const Case cases[] = {{101, 2, 100, 1}, {100, 3, 100, 3}, {40, 4, 40, 4}};
    for (const Case& c : cases) {
        record.age = c.age;
        record.timeToLive = c.ttl;
        EXPECT_EQ(file.AddFileSource(record), source);
        EXPECT_EQ(source->GetContactInfo().age, c.expectAge);
        EXPECT_EQ(source->GetContactInfo().timeToLive, c.expectTtl);
    }
    record.contactId = UINT128(8, 8);
    EXPECT_NE(file.AddFileSource(record), source);
    EXPECT_EQ(file.GetSourceGroup(false)->GetCount(), 2);
    // The source group can be searched for contacts or for sources, and both ways must lead to the
    // same object.
    EXPECT_EQ(file.GetSourceGroup(false)->FindContact(UINT128(8, 8)), file.GetSourceGroup(false)->FindSource(UINT128(8, 8)));
}

TEST(KadFileGroup, AliasesOfAnotherTypeAreSeparate)
{
    CZnKadFileGroup group;
    const UINT128 hash(1, 1);
    CZnKadFileAlias* channel = group.FindOrCreateFileAlias(hash, 1, u"Name", u"Owner", true);
    // The stored age is 50 and the incoming value below has age 0, so a merge into the wrong alias
    // would replace "kept" and be noticed.
    channel->AddSubAttribute(5, 32, 0, 50, 900, CZnVariant(u"kept"));

    // A record of the same name and owner but another type neither finds the channel
    // (so it cannot merge into it) nor is refused for it.
    EXPECT_EQ(group.FindOrCreateFileAlias(hash, 49, u"name", u"owner", false), nullptr);
    CZnKadFileAlias incoming;
    incoming.fileHash = hash;
    incoming.fileType = 49;
    incoming.fileName = u"NAME";
    incoming.ownerName = u"OWNER";
    incoming.AddSubAttribute(5, 32, 0, 0, 900, CZnVariant(u"other"));
    CZnKadFileAlias* other = group.FindOrCreateFileAliasOf(incoming, true);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, channel);
    ASSERT_TRUE(other->MergeFrom(incoming, false, true));
    EXPECT_EQ(channel->GetAttributeText(5, true), u"kept");
    EXPECT_EQ(group.FindOrCreateFileAlias(hash, 1, u"NAME", u"owner", false), channel);

    CZnKadFileAliasGroup* aliases = group.FindOrCreateFile(hash, false)->GetAliasGroup(false);
    // Two aliases now share this name and owner, under types 1 and 49. The search without a type
    // gives the channel, which was made first.
    EXPECT_EQ(aliases->FindAnyType(u"name", u"OWNER"), channel);
    EXPECT_TRUE(aliases->RemoveAliasIndex(49, u"name", u"owner"));
    EXPECT_EQ(aliases->Find(49, u"Name", u"Owner"), nullptr);
    // The entry is already gone, so a second removal reports false.
    EXPECT_FALSE(aliases->RemoveAliasIndex(49, u"name", u"owner"));
}

TEST(KadFileGroup, AliasesAndSourcesPerFileAreBoundedAndAllCanBeRemoved)
{
    CZnKadFileGroup group;
    const UINT128 hash(2, 2);
    int32_t made = 0;
    // Each name is new, so every call asks for another alias. The last ten come after the limit
    // and must return null, which leaves the count at exactly kMaxAliases.
    for (int32_t i = 0; i < CZnKadFileAliasGroup::kMaxAliases + 10; ++i)
        made += group.FindOrCreateFileAlias(hash, 1, u"n" + FormatInteger(i), u"o", true) != nullptr;
    EXPECT_EQ(made, CZnKadFileAliasGroup::kMaxAliases);
    EXPECT_NE(group.FindOrCreateFileAlias(hash, 1, u"n0", u"o", true), nullptr); // existing ones still found

    CZnKadFile* file = group.FindOrCreateFile(hash, false);
    ZnKadContactInfo record;
    int32_t sources = 0;
    for (uint64_t i = 0; i < CZnKadFile::kMaxSources + 10; ++i) {
        record.contactId = UINT128(0, i);
        sources += file->AddFileSource(record) != nullptr;
    }
    EXPECT_EQ(sources, CZnKadFile::kMaxSources);
    // Id 0 was the first source added. The file is full, yet a record for a known contact must
    // still be accepted.
    record.contactId = UINT128(0, 0);
    EXPECT_NE(file->AddFileSource(record), nullptr);

    // A second file makes sure that the removal does not stop after the first one.
    group.FindOrCreateFile(UINT128(3, 3), true);
    group.RemoveAllFiles();
    EXPECT_EQ(group.GetCount(), 0);
    EXPECT_EQ(group.FindOrCreateFile(hash, false), nullptr);
}
