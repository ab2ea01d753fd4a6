/*
 * Keeps the cache state of a file alias as a child object of that alias, so the state is found by
 * walking the children. Of does that walk, GetOrCreate adds a state when the walk finds none, and
 * IsLoaded reads the flag. An alias with no state counts as loaded, and creating one has to keep
 * that answer the same.
 */
#include "kad/ZnKadObjectCacheHelperObject.h"

#include "core/ZnFormatUtils.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadObjectIndex.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadObjectCacheHelperObject, CZnCustomContainerObject)

CZnKadObjectCacheHelperObject* CZnKadObjectCacheHelperObject::Of(const CZnKadFileAlias& alias)
{
    for (CZnObject* child = alias.GetFirstChild(); child; child = alias.GetNextChild(child))
        if (auto* state = ZnKadObjectAs<CZnKadObjectCacheHelperObject>(child))
            return state;
    return nullptr;
}

CZnKadObjectCacheHelperObject* CZnKadObjectCacheHelperObject::GetOrCreate(CZnKadFileAlias& alias, int64_t now)
{
    // An existing state comes back unchanged, so `now` does not refresh its load time.
    if (CZnKadObjectCacheHelperObject* state = Of(alias))
        return state;
    auto* state = new CZnKadObjectCacheHelperObject;
    // The field defaults to 0, which reads as not loaded; without this line, merely creating the
    // state would flip IsLoaded from true to false.
    state->isLoaded = 1;
    state->lastLoadedTime = now;
    alias.AddChild(state);
    return state;
}

bool CZnKadObjectCacheHelperObject::IsLoaded(const CZnKadFileAlias& alias)
{
    const CZnKadObjectCacheHelperObject* state = Of(alias);
    return !state || state->isLoaded;
}

void CZnKadObjectCacheHelperObject::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnCustomContainerObject::DumpDetails(lines, flags);
    const auto line = [&lines](const char16_t* label, const std::u16string& value) {
        lines.AddTail(std::u16string(label) + u":\t" + value);
    };
    if (isLoaded)
        line(u"IsLoaded", u"yes");
    if (isCached)
        line(u"IsCached", u"yes");
    line(u"CRC32", FormatInt64(crc32));
    line(u"AccessedTimes", FormatInt64(accessedTimes));
    line(u"LastAccessedTime", FormatInt64(lastAccessedTime));
    line(u"LastLoadedTime", FormatInt64(lastLoadedTime));
    line(u"LastCachedTime", FormatInt64(lastCachedTime));
}
