/*
 * Answers searches from the stored files and keeps their copies consistent. An alias can stand in
 * the file index and again under each of its keywords; a third map records, for each alias, the
 * ids of those keywords, so an update or removal can reach every mapped copy. Ageing shrinks the
 * whole from the values up: values, then aliases and sources, then files, then keywords.
 * Attributes of idle aliases may lie in the cache file, so code here loads an alias before it
 * reads or merges its values.
 */
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadFileAliasWalk.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnRandom.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileAliasKeywordSetHelperObject.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadFileSubAttributeGroup.h"
#include "kad/ZnKadIndexAgeing.h"
#include "kad/ZnKadIndexFootprint.h"
#include "kad/ZnKadObjectCacheHelperObject.h"
#include "kad/ZnKadParamCodecs.h"

#include <memory>

namespace {

// Registration states under which a channel is listed by keyword.
bool IsListedStatus(int64_t status)
{
    switch (status) {
    case 4: case 5: case 8: case 9: case 12: case 16: return true;
    default: return false;
    }
}

// The keyword set hangs on a map entry as a child object; null means that no keyword has been
// recorded yet.
CZnKadFileAliasKeywordSetHelperObject* KeywordSetOf(const CZnKadFileAlias& alias)
{
    for (CZnObject* child = alias.GetFirstChild(); child; child = alias.GetNextChild(child))
        if (auto* set = ZnKadObjectAs<CZnKadFileAliasKeywordSetHelperObject>(child))
            return set;
    return nullptr;
}

} // namespace

// Falls back in steps: the name alias attribute, then the name attribute, then the file name that
// is part of the alias's identity.
std::u16string CZnKadLocalIndex::FormatFileNameAlias(const CZnKadFileAlias& alias)
{
    std::u16string text = alias.GetAttributeText(FILE_ATTR_NAME_ALIAS, true);
    if (text.empty())
        text = alias.GetAttributeText(FILE_ATTR_NAME, true);
    return text.empty() ? alias.fileName : text;
}

std::u16string CZnKadLocalIndex::FormatFileGenre(const CZnKadFileAlias& alias)
{
    return alias.GetAttributeText(FILE_ATTR_GENRE, true);
}

std::u16string CZnKadLocalIndex::FormatFileAuthor(const CZnKadFileAlias& alias)
{
    return alias.GetAttributeText(FILE_ATTR_AUTHOR, true);
}

std::u16string CZnKadLocalIndex::FormatFilePublisherName(const CZnKadFileAlias& alias)
{
    return alias.GetAttributeText(FILE_ATTR_PUBLISHER_NAME, true);
}

std::u16string CZnKadLocalIndex::FormatFileKeywords(const CZnKadFileAlias& alias)
{
    return alias.GetAttributeText(FILE_ATTR_KEYWORDS, true);
}

// One list and one seen set run through all five texts, so a search can match one word in the
// title and another in the genre.
bool CZnKadLocalIndex::CollectFileKeywords(const CZnKadFileAlias& alias, ZnStringList& list, ZnKeywordSeenSet& seen,
                                           int32_t flags)
{
    for (const std::u16string& text : {FormatFileNameAlias(alias), FormatFileGenre(alias), FormatFileAuthor(alias),
                                       FormatFilePublisherName(alias), FormatFileKeywords(alias)})
        SplitSearchKeywords(text, list, seen, flags);
    return true;
}

// False means that the keyword or its file group is absent. True can still come with nothing
// added, when no alias passes the tests.
bool CZnKadLocalIndex::SearchFileByKeyword(ZnParamMessageList& results, const UINT128& keywordId,
                                           std::u16string_view text, int32_t maximum)
{
    // The maximum covers results already in the list: with 20 there and a maximum of 20, nothing
    // is added.
    if (results.GetCount() >= maximum)
        return true;
    CZnKadKeyword* keyword = m_keywords.IsEmpty() ? nullptr : m_keywords.FindOrCreateKeyword(keywordId, u"", false);
    if (!keyword)
        return false;
    ZnStringList tokens;
    SplitSearchKeywordsToList(tokens, ZnToLower(text), 0);
    UINT128 id;
    // The id alone may already settle the match. Searching "jazz" under the id of "jazz" needs no
    // filter, but "jazz radio" under that same id does, since the id says nothing about the second
    // word.
    bool filter = true;
    if ((ComputeKeywordId(id, text) && id == keywordId) || tokens.IsEmpty())
        filter = false;
    else if (tokens.GetCount() == 1 && ComputeKeywordId(id, *tokens.begin()) && id == keywordId)
        filter = false;
    CZnKadFileGroup* files = keyword->GetFileGroup(false);
    if (!files)
        return false;
    ForEachAlias(*files, [&](CZnKadFileAlias& alias) {
        m_cache.LoadFromCache_FileAlias(alias);
        int64_t status = 0;
        // Returning true here skips the alias and goes on with the walk; the last return gives
        // false, to end it, once the results are full.
        if (!alias.HasAttributes() || !alias.QueryAttributeInt(FILE_ATTR_STATUS, true, status) ||
            !IsListedStatus(status))
            return true;
        if (filter) {
            ZnStringList own;
            ZnKeywordSeenSet seen;
            CollectFileKeywords(alias, own, seen, 0);
            // Every word must match: one token without a match drops the alias.
            for (const std::u16string& token : tokens)
                if (!MatchKeyword(token, seen))
                    return true;
        }
        AddParameters_FileInfo(results.AddTail(), alias, 0, true);
        return results.GetCount() < maximum;
    });
    return true;
}

// Gives the stored alias through found, if asked, and adds one result for each attribute that has
// a value. When nothing is found, the found pointer is left untouched.
bool CZnKadLocalIndex::SearchFileDetailByHashKey(ZnParamMessageList& results, CZnKadFileAlias** found,
                                                 const UINT128& hash, int32_t type, std::u16string_view name,
                                                 std::u16string_view owner)
{
    CZnKadFile* file = m_files.FindOrCreateFile(hash, false);
    CZnKadFileAliasGroup* aliases = file ? file->GetAliasGroup(false) : nullptr;
    CZnKadFileAlias* alias = nullptr;
    // Type 0 in the request means any type, while a stored alias whose own type is 0 is refused
    // below.
    if (aliases)
        alias = type != 0 ? aliases->Find(type, name, owner) : aliases->FindAnyType(name, owner);
    if (!alias || alias->fileType == 0)
        return false;
    if (found)
        *found = alias;
    m_cache.LoadFromCache_FileAlias(*alias);
    if (const CZnKadFileAttributeGroup* attributes = alias->GetAttributeGroup())
        for (CZnObject* a = attributes->GetFirstChild(); a; a = attributes->GetNextChild(a)) {
            const CZnKadFileSubAttributeGroup* subs = static_cast<CZnKadFileAttribute*>(a)->GetSubAttributeGroup(false);
            // One value goes out per attribute, the last in the (level, locale) index, however
            // many variants are stored.
            if (subs && !subs->GetIndex().Entries().empty())
                AddParameters_FileAttributeInfo(results.AddTail(), *subs->GetIndex().Entries().rbegin()->second);
        }
    return true;
}

// Gives out sources in rotation, so that repeated searches with a small maximum spread over all of
// them. A known file without sources is still a success: found is set, the count is 0 and no
// result is added.
bool CZnKadLocalIndex::SearchFileSourceByHashKey(ZnParamMessageList& results, CZnKadFile** found,
                                                 int32_t* sourceCount, const UINT128& hash, int32_t maximum)
{
    CZnKadFile* file = m_files.IsEmpty() ? nullptr : m_files.FindOrCreateFile(hash, false);
    if (!file)
        return false;
    if (found)
        *found = file;
    CZnKadFileSourceGroup* sources = file->GetSourceGroup(false);
    const int32_t n = sources ? sources->GetCount() : 0;
    if (sourceCount)
        *sourceCount = n;
    if (n == 0)
        return true;
    // The source remembered as next may have expired since, or none may have been remembered yet.
    // The walk then starts at a random child; with 5 sources it skips at most 4, so it stays
    // inside the list.
    CZnObject* current = sources->FindSource(sources->nextSourceCursor);
    if (!current) {
        current = sources->GetFirstChild();
        for (int32_t skip = RandomIntInRange(0, n - 1); skip > 0; --skip)
            current = sources->GetNextChild(current);
    }
    // Wraps at the end of the list, and the bound n keeps a source from being given twice. With 5
    // sources, a start at the fourth and room for 3, it gives the fourth, fifth and first, and the
    // cursor moves to the second.
    for (int32_t given = 0; given < n && results.GetCount() < maximum; ++given) {
        AddParameters_ContactInfo(results.AddTail(), static_cast<CZnKadFileSource*>(current)->GetContactInfo());
        current = sources->GetNextChild(current);
        if (!current)
            current = sources->GetFirstChild();
    }
    sources->nextSourceCursor = static_cast<CZnKadFileSource*>(current)->GetContactInfo().contactId;
    return true;
}

// The file index has no keyword of its own, so it passes null and its expired aliases leave the
// keyword map alone.
void CZnKadLocalIndex::Ageing(uint32_t elapsed)
{
    AgeingFileGroup(nullptr, m_files, elapsed);
    AgeingKeywordGroup(m_keywords, elapsed);
}

// The filter runs last because it removes the files that the two steps before it have emptied.
bool CZnKadLocalIndex::AgeingFileGroup(CZnKadKeyword* keyword, CZnKadFileGroup& group, uint32_t elapsed)
{
    AgeingFileGroup_Source(group, elapsed);
    AgeingFileGroup_Detail(keyword, group, elapsed);
    AgeingFileGroup_Filter(group);
    return true;
}

bool CZnKadLocalIndex::AgeingFileGroup_Source(CZnKadFileGroup& group, uint32_t elapsed)
{
    for (CZnObject* f = group.GetFirstChild(); f; f = group.GetNextChild(f))
        AgeingFileSources(*static_cast<CZnKadFile*>(f), elapsed);
    return true;
}

bool CZnKadLocalIndex::AgeingFileGroup_Detail(CZnKadKeyword* keyword, CZnKadFileGroup& group, uint32_t elapsed)
{
    ForEachAlias(group, [&](CZnKadFileAlias& alias) {
        // A cached alias is aged by the largest time to live it was cached with: once
        // that has run out it holds nothing, though its values were never read back.
        if (!CZnKadObjectCacheHelperObject::IsLoaded(alias)) {
            if (m_cache.AgeingCached_FileAlias(alias, elapsed))
                return true;
        } else if (!AgeingFileAlias(alias, elapsed) || alias.HasAttributes()) {
            // A loaded alias goes on to removal only when ageing has left it without attributes.
            return true;
        }
        // Unmapping looks the entry up by the alias's hash, type, name and owner, so it has to
        // come before the delete.
        if (keyword)
            UnmapFileKeyword(alias, keyword->keywordId);
        // The alias may be gone after this line, so nothing below may use it.
        if (CanFileBeRemoved(&alias))
            delete &alias; // leaves its group and the group's index
        return true;
    });
    return true;
}

// Deletes files that have neither aliases nor sources; either one is enough to keep a file.
bool CZnKadLocalIndex::AgeingFileGroup_Filter(CZnKadFileGroup& group)
{
    for (CZnObject* f = group.GetFirstChild(); f;) {
        CZnObject* next = group.GetNextChild(f);
        auto* file = static_cast<CZnKadFile*>(f);
        const CZnKadFileAliasGroup* aliases = file->GetAliasGroup(false);
        const CZnKadFileSourceGroup* sources = file->GetSourceGroup(false);
        if ((!aliases || aliases->IsEmpty()) && (!sources || sources->IsEmpty()))
            delete file;
        f = next;
    }
    return true;
}

// Ages the files under each keyword, then deletes a keyword left with none. The next keyword is
// fetched beforehand, as the current one may go.
bool CZnKadLocalIndex::AgeingKeywordGroup(CZnKadKeywordGroup& group, uint32_t elapsed)
{
    for (CZnObject* k = group.GetFirstChild(); k;) {
        CZnObject* next = group.GetNextChild(k);
        auto* keyword = static_cast<CZnKadKeyword*>(k);
        CZnKadFileGroup* files = keyword->GetFileGroup(false);
        if (files)
            AgeingFileGroup(keyword, *files, elapsed);
        if (!files || files->IsEmpty())
            delete keyword;
        k = next;
    }
    return true;
}

// Records that a copy of the alias stands under the keyword. The map entry is an alias with the
// same identity that carries the set of ids. False means that the id was not recorded.
bool CZnKadLocalIndex::MapFileKeyword(const CZnKadFileAlias& alias, const UINT128& keywordId)
{
    CZnKadFileAlias* entry = m_aliasKeywords.FindOrCreateFileAliasOf(alias, true);
    if (!entry) {
        ZN_DEBUG_FLAG("alias keyword map entry not made");
        return false;
    }
    CZnKadFileAliasKeywordSetHelperObject* set = KeywordSetOf(*entry);
    if (!set) {
        set = new CZnKadFileAliasKeywordSetHelperObject;
        entry->AddChild(set);
    }
    auto& ids = set->GetUids();
    // A full set still accepts an id it already holds, so mapping the same pair again succeeds.
    if (!ids.count(keywordId) &&
        static_cast<int32_t>(ids.size()) >= CZnKadFileAliasKeywordSetHelperObject::kMaxKeywords)
        return false;
    ids.insert(keywordId);
    return true;
}

// Takes one keyword id off the alias and clears away what this leaves empty: the entry, then its
// file in the map. An alias that was not mapped counts as success.
bool CZnKadLocalIndex::UnmapFileKeyword(const CZnKadFileAlias& alias, const UINT128& keywordId)
{
    CZnKadFileAlias* entry = m_aliasKeywords.FindOrCreateFileAliasOf(alias, false);
    if (!entry)
        return true;
    CZnKadFileAliasKeywordSetHelperObject* set = KeywordSetOf(*entry);
    if (set)
        set->GetUids().erase(keywordId);
    if (set && !set->GetUids().empty())
        return true;
    // Both parents are read now because the entry can no longer be asked once it is deleted.
    CZnContainerObject* aliases = entry->GetParent();
    CZnContainerObject* file = aliases ? aliases->GetParent() : nullptr;
    if (!file) {
        ZN_DEBUG_FLAG("alias keyword map entry without a file");
        return false;
    }
    delete entry;
    // The file goes with its last alias, and only if it is a direct child of this map.
    if (aliases->IsEmpty() && file->GetParent() == &m_aliasKeywords)
        delete file;
    return true;
}

// Builds the reduced record that keyword copies are updated from.
void CZnKadLocalIndex::CopyKeywordAttributes(const CZnKadFileAlias& source, CZnKadFileAlias& destination)
{
    destination.MergeFrom(source, true, false);
    source.CopyAttributeTo(destination, FILE_ATTR_STATUS, false);
    // The list covers the texts that CollectFileKeywords reads; with the status copied above, it
    // has what a keyword search tests. A new attribute that the search should match on belongs
    // here too.
    for (const int32_t index : {FILE_ATTR_NAME, FILE_ATTR_NAME_ALIAS, FILE_ATTR_GENRE, FILE_ATTR_DESCRIPTION,
                                FILE_ATTR_KEYWORDS, FILE_ATTR_AUTHOR, FILE_ATTR_PUBLISHER_NAME, FILE_ATTR_QUALITY,
                                FILE_ATTR_AUDIENCE_NUM, FILE_ATTR_BITRATE})
        source.CopyAttributeTo(destination, index, true);
    destination.LimitAttributeTTL();
}

// Calls step for each stored copy of the alias, first under its mapped keywords and then in the
// file index, with the copy loaded and the values meant for it. Passing self leaves out that very
// object. The step must not map or unmap keywords of this alias, because the loop runs over the
// live id set.
template <typename Step>
void CZnKadLocalIndex::ForEachMappedCopy(const CZnKadFileAlias& alias, const CZnKadFileAlias* self,
                                         int32_t keywordCopy, Step step)
{
    std::unique_ptr<CZnKadFileAlias> record;
    CZnKadFileAlias* entry = m_aliasKeywords.FindOrCreateFileAliasOf(alias, false);
    const CZnKadFileAliasKeywordSetHelperObject* set = entry ? KeywordSetOf(*entry) : nullptr;
    if (set) {
        for (const UINT128& id : set->GetUids()) {
            CZnKadKeyword* keyword = m_keywords.FindOrCreateKeyword(id, u"", false);
            CZnKadFileGroup* files = keyword ? keyword->GetFileGroup(false) : nullptr;
            CZnKadFileAlias* copy = files ? files->FindOrCreateFileAliasOf(alias, false) : nullptr;
            // A mapped id may have lost its keyword or its copy; it is passed over and nothing is
            // created.
            if (!copy || copy == self)
                continue;
            m_cache.LoadFromCache_FileAlias(*copy);
            const CZnKadFileAlias* values = &alias;
            // With keywordCopy 0 the alias is a full record, so keyword copies get the reduced
            // one, built once at the first copy that needs it. Otherwise they get the alias's
            // values as they are.
            if (keywordCopy == 0) {
                if (!record) {
                    record = std::make_unique<CZnKadFileAlias>();
                    CopyKeywordAttributes(alias, *record);
                }
                values = record.get();
            }
            step(*copy, *values);
        }
    }
    // The file index copy takes the alias's own values, whatever the keyword copies were given.
    CZnKadFileAlias* indexed = m_files.FindOrCreateFileAliasOf(alias, false);
    if (indexed && indexed != self) {
        m_cache.LoadFromCache_FileAlias(*indexed);
        step(*indexed, alias);
    }
}

// Merges the alias's values into its other copies. The alias is passed as self because it may be a
// stored copy and must not be merged into itself.
bool CZnKadLocalIndex::UpdateFileAliasMapping(const CZnKadFileAlias& alias, int32_t keywordCopy)
{
    ForEachMappedCopy(alias, &alias, keywordCopy,
                      [](CZnKadFileAlias& copy, const CZnKadFileAlias& values) { copy.MergeFrom(values, false, true); });
    return true;
}

// Sums what UpdateFileAliasMapping would add, without merging. A new text value of 10 units costs
// 96 + 20 = 116 bytes a copy, so two keyword copies and the file index give 348. Copies that would
// shrink lower the sum.
int64_t CZnKadLocalIndex::MeasureMappingGrowth(const CZnKadFileAlias& values, const CZnKadFileAlias* stored,
                                               int32_t keywordCopy)
{
    int64_t bytes = 0;
    ForEachMappedCopy(values, stored, keywordCopy, [&bytes](CZnKadFileAlias& copy, const CZnKadFileAlias& spread) {
        bytes += MeasureMergeGrowth(copy, spread);
    });
    return bytes;
}

bool CZnKadLocalIndex::CanFileBeRemoved(const CZnKadFileAlias* alias)
{
    if (!alias) {
        ZN_DEBUG_FLAG("removal test without an alias");
        return false;
    }
    // Aliases of the configuration type outlast their values; ageing leaves them in place.
    return alias->fileType != kConfigFileType;
}

// Tests the type, then the status, then, for types 1 to 3, how fresh and good the stream is. A
// missing status passes, as do 0 and 1; any other number refuses.
bool CZnKadLocalIndex::CanFileBeRegistered(const CZnKadFileAlias& alias)
{
    switch (alias.fileType) {
    case 1: case 2: case 3: case 4: case 5: case 17: case 18: break;
    default: return false;
    }
    if (const CZnKadFileSubAttribute* status = alias.GetSubAttribute(FILE_ATTR_STATUS, false)) {
        if (!status->value.IsNumeric()) {
            ZN_DEBUG_FLAG("non-numeric registration status");
            return false;
        }
        const int64_t value = status->value.GetInt64();
        if (value != 0 && value != 1)
            return false;
    }
    // Types 4, 5, 17 and 18 need no stream values.
    if (alias.fileType > 3)
        return true;
    constexpr uint32_t kWeek = 604800;
    const CZnKadFileSubAttribute* location = alias.GetSubAttribute(FILE_ATTR_STREAM_LOCATION, false);
    const CZnKadFileSubAttribute* quality = alias.GetSubAttribute(FILE_ATTR_QUALITY, false);
    const CZnKadFileSubAttribute* audience = alias.GetSubAttribute(FILE_ATTR_AUDIENCE_NUM, false);
    // The location must last at least another day, and quality and audience must be under a week
    // old: an age of 604799 passes, 604800 does not. Quality must also be a number of at least
    // 100.
    return location && location->timeToLive >= 86400 && quality && quality->age < kWeek &&
           quality->value.IsNumeric() && quality->value.GetInt64() >= 100 && audience && audience->age < kWeek;
}

// Covers the file index and the keyword copies, and returns the sum of the two cache calls.
int32_t CZnKadLocalIndex::SaveIdleAliases()
{
    return m_cache.CheckSaveCache_FileGroup(m_files) + m_cache.CheckSaveCache_KeywordGroup(m_keywords);
}

// Exchanges values both ways: the request's aliases update the stored copies first, then take the
// indexed values back, so the caller ends up with the merged state. An alias that is not in the
// file index is not added to it.
void CZnKadLocalIndex::SyncFiles(CZnKadFileGroup& request)
{
    ForEachAlias(request, [this](CZnKadFileAlias& alias) {
        UpdateFileAliasMapping(alias, 0);
        if (CZnKadFileAlias* indexed = m_files.FindOrCreateFileAliasOf(alias, false)) {
            m_cache.LoadFromCache_FileAlias(*indexed);
            alias.MergeFrom(*indexed, false, true);
        }
        return true;
    });
}

// All three maps are emptied together: the alias keyword map refers to keywords by id, and its
// entries would otherwise outlive the copies they stand for.
void CZnKadLocalIndex::CleanupFiles()
{
    m_files.RemoveAllFiles();
    m_keywords.RemoveAllKeywords();
    m_aliasKeywords.RemoveAllFiles();
    m_cache.ForgetAll();
}
