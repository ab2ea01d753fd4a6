#pragma once
// What this node stores for the network: the file index (files with their aliases,
// values and sources), the keyword index (the files stored under each keyword), the
// alias keyword map (the keywords each alias is stored under) and the scratch file
// that holds the values of idle aliases. Answers local look-ups and ages the store.
// Used by one thread; no locks.
#include "core/ZnParamMessageList.h"
#include "kad/ZnKadAliasCache.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadKeywordGroup.h"
#include "kad/ZnSearchKeywords.h"

#include <cstdint>
#include <string>

class CZnKadLocalIndex {
public:
    static constexpr int32_t kConfigFileType = 49;

    CZnKadFileGroup& GetFileIndex() { return m_files; }
    CZnKadKeywordGroup& GetKeywordIndex() { return m_keywords; }
    CZnKadFileGroup& GetAliasKeywordMap() { return m_aliasKeywords; }
    CZnKadAliasCache& GetCache() { return m_cache; }

    // Live values (time to live of at least 600 s), or the fallbacks named.
    static std::u16string FormatFileNameAlias(const CZnKadFileAlias& alias);
    static std::u16string FormatFileGenre(const CZnKadFileAlias& alias);
    static std::u16string FormatFileAuthor(const CZnKadFileAlias& alias);
    static std::u16string FormatFilePublisherName(const CZnKadFileAlias& alias);
    static std::u16string FormatFileKeywords(const CZnKadFileAlias& alias);
    // The keywords of the five texts above, each kept once.
    static bool CollectFileKeywords(const CZnKadFileAlias& alias, ZnStringList& list, ZnKeywordSeenSet& seen,
                                    int32_t flags);

    // One file-information record per listed alias under the keyword whose own texts
    // hold every word of the search text (unless the text is the keyword itself).
    bool SearchFileByKeyword(ZnParamMessageList& results, const UINT128& keywordId, std::u16string_view text,
                             int32_t maximum);
    // One attribute record per attribute of the alias (type 0 asks for any type).
    bool SearchFileDetailByHashKey(ZnParamMessageList& results, CZnKadFileAlias** found, const UINT128& hash,
                                   int32_t type, std::u16string_view name, std::u16string_view owner);
    // Contact records of the file's sources, continuing where the last answer stopped.
    bool SearchFileSourceByHashKey(ZnParamMessageList& results, CZnKadFile** found, int32_t* sourceCount,
                                   const UINT128& hash, int32_t maximum);

    // The file index, then the keyword index.
    void Ageing(uint32_t elapsed);
    // Moves the values of aliases unused for the cache's idle time to the cache file,
    // in the file index, then the keyword index; how many moved.
    int32_t SaveIdleAliases();
    bool AgeingFileGroup(CZnKadKeyword* keyword, CZnKadFileGroup& group, uint32_t elapsed);
    static bool AgeingFileGroup_Source(CZnKadFileGroup& group, uint32_t elapsed);
    bool AgeingFileGroup_Detail(CZnKadKeyword* keyword, CZnKadFileGroup& group, uint32_t elapsed);
    static bool AgeingFileGroup_Filter(CZnKadFileGroup& group);
    bool AgeingKeywordGroup(CZnKadKeywordGroup& group, uint32_t elapsed);

    bool MapFileKeyword(const CZnKadFileAlias& alias, const UINT128& keywordId);
    bool UnmapFileKeyword(const CZnKadFileAlias& alias, const UINT128& keywordId);
    // Spreads the alias's values to its copies under its keywords (flag 0: only the
    // values a keyword record carries; flag 1: the alias is such a copy) and all of
    // them to its copy in the file index.
    bool UpdateFileAliasMapping(const CZnKadFileAlias& alias, int32_t keywordCopy);
    // The bytes UpdateFileAliasMapping would add to the copies of an alias holding
    // `values` (the alias `stored` itself, when it is in the index, is no copy): found
    // before anything changes, so that a store counts all it adds.
    int64_t MeasureMappingGrowth(const CZnKadFileAlias& values, const CZnKadFileAlias* stored, int32_t keywordCopy);
    // Makes the keyword-record copy of an alias (the values stored under keywords).
    static void CopyKeywordAttributes(const CZnKadFileAlias& source, CZnKadFileAlias& destination);

    static bool CanFileBeRemoved(const CZnKadFileAlias* alias);
    static bool CanFileBeRegistered(const CZnKadFileAlias& alias);

    // Exchanges values with the aliases of a synchronisation request.
    void SyncFiles(CZnKadFileGroup& request);
    // Deletes every file and keyword, the alias keyword map and the cached blocks.
    void CleanupFiles();

private:
    // Runs `step` (copy, values) for every copy of the alias's identity that a change
    // of its values spreads to, `self` excepted.
    template <typename Step>
    void ForEachMappedCopy(const CZnKadFileAlias& alias, const CZnKadFileAlias* self, int32_t keywordCopy, Step step);

    CZnKadFileGroup m_files;
    CZnKadKeywordGroup m_keywords;
    CZnKadFileGroup m_aliasKeywords;
    CZnKadAliasCache m_cache;
};
