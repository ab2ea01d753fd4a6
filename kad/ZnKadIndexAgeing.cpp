/*
 * Moves elapsed seconds from time to live to age, for the values of an alias and for the sources
 * of a file, and removes what has run out.
 */
#include "kad/ZnKadIndexAgeing.h"

#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadObjectCacheHelperObject.h"

#include <vector>

bool AgeingFileAlias(CZnKadFileAlias& alias, uint32_t elapsed)
{
    if (!CZnKadObjectCacheHelperObject::IsLoaded(alias))
        return false;
    struct Key { int32_t index, level, locale; };
    // Expired values are gathered first and removed after the walk: the walk needs each one to
    // reach the next, and whether a status may stay is known only at the end.
    std::vector<Key> expired;
    bool otherLive = false;
    for (CZnKadFileSubAttribute* sub = alias.GetFirstSubAttribute(); sub; sub = alias.GetNextSubAttribute(sub)) {
        if (sub->timeToLive > elapsed) {
            // The cap comes before the subtraction: 40000000 with 3600 elapsed becomes 31536000,
            // then 31532400.
            if (sub->timeToLive > kKadMaxValueTtl)
                sub->timeToLive = kKadMaxValueTtl;
            sub->age += elapsed;
            sub->timeToLive -= elapsed;
            otherLive = otherLive || sub->attributeIndex != FILE_ATTR_STATUS;
        } else {
            sub->age += elapsed;
            sub->timeToLive = 0;
            expired.push_back({sub->attributeIndex, sub->level, sub->locale});
        }
    }
    // A status that stays has time to live 0, so it is listed again on every later pass and goes
    // once no other value is live.
    for (const Key& key : expired)
        if (key.index != FILE_ATTR_STATUS || !otherLive)
            alias.RemoveSubAttribute(key.index, key.level, key.locale);
    return true;
}

bool AgeingFileSources(CZnKadFile& file, uint32_t elapsed)
{
    CZnKadFileSourceGroup* sources = file.GetSourceGroup(false);
    if (!sources)
        return true;
    for (CZnObject* child = sources->GetFirstChild(); child;) {
        // The next source is fetched first because the current one may be deleted below.
        CZnObject* next = sources->GetNextChild(child);
        ZnKadContactInfo& info = static_cast<CZnKadFileSource*>(child)->GetContactInfo();
        if (info.timeToLive > elapsed) {
            info.age += elapsed;
            info.timeToLive -= elapsed;
        } else {
            delete child; // leaves the group and its index
        }
        child = next;
    }
    return true;
}
