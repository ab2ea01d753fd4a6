/*
 * Adds elapsed time to what a search has collected, so that results held in memory grow old as the
 * local index does. The first overload turns the wall clock into elapsed seconds and hands them to
 * the second, which sends the report and the final object through a dispatch by class. Keywords go
 * through the index's own file-group ageing; files and aliases go to the shared ageing functions.
 */
#include "kad/ZnKadSearchResultAgeing.h"

#include "core/ZnDebugFlags.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadIndexAgeing.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadLocalIndex.h"
#include "platform/Clock.h"

int32_t AgeingSearchSession(CZnKadLocalIndex& index, int64_t& lastAgeingTime, CZnObject* report, CZnObject* final)
{
    const int64_t now = platform::Time64();
    const int64_t last = lastAgeingTime;
    if (now == last)
        return 0;
    // Stored before the test for a clock set back: after a step from 1000 to 900, a call at 905
    // ages by 5 instead of waiting for 1000 to pass again.
    lastAgeingTime = now;
    if (now < last)
        return 0;
    return AgeingSearchSession(index, static_cast<uint32_t>(now - last), report, final);
}

int32_t AgeingSearchSession(CZnKadLocalIndex& index, uint32_t seconds, CZnObject* report, CZnObject* final)
{
    if (report)
        AgeingSearchSession_Object(index, report, seconds);
    if (final)
        AgeingSearchSession_Object(index, final, seconds);
    return 1;
}

int32_t AgeingSearchSession_Object(CZnKadLocalIndex& index, CZnObject* object, uint32_t seconds)
{
    if (auto* keyword = ZnKadObjectAs<CZnKadKeyword>(object))
        return AgeingSearchSession_Keyword(index, *keyword, seconds);
    if (auto* file = ZnKadObjectAs<CZnKadFile>(object))
        return AgeingSearchSession_File(*file, seconds);
    if (auto* alias = ZnKadObjectAs<CZnKadFileAlias>(object))
        return AgeingSearchSession_FileAlias(*alias, seconds);
    ZN_DEBUG_FLAG("search result of an unknown class");
    return 0;
}

int32_t AgeingSearchSession_Keyword(CZnKadLocalIndex& index, CZnKadKeyword& keyword, uint32_t seconds)
{
    if (CZnKadFileGroup* files = keyword.GetFileGroup(false))
        index.AgeingFileGroup(nullptr, *files, seconds);
    return 1;
}

int32_t AgeingSearchSession_File(CZnKadFile& file, uint32_t seconds)
{
    // The file's sources and its aliases are aged separately, and the result is 1 whatever either
    // step returns.
    AgeingSearchSession_FileSource(file, seconds);
    if (CZnKadFileAliasGroup* aliases = file.GetAliasGroup(false))
        for (CZnObject* a = aliases->GetFirstChild(); a; a = aliases->GetNextChild(a))
            if (auto* alias = ZnKadObjectAs<CZnKadFileAlias>(a))
                AgeingSearchSession_FileAlias(*alias, seconds);
    return 1;
}

int32_t AgeingSearchSession_FileSource(CZnKadFile& file, uint32_t seconds)
{
    return AgeingFileSources(file, seconds) ? 1 : 0;
}

int32_t AgeingSearchSession_FileAlias(CZnKadFileAlias& alias, uint32_t seconds)
{
    return AgeingFileAlias(alias, seconds) ? 1 : 0;
}
