/*
 * Picks one live value per attribute from an alias, whatever level it was stored at, and adds the
 * picks to another alias at the single level kept for the network.
 */
#include "kad/ZnDbNetworkValues.h"

#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSubAttribute.h"

#include <map>

void CopyNetworkValues(CZnKadFileAlias& to, const CZnKadFileAlias& from) {
    // Per attribute the live value of least age (the first of equals).
    std::map<int32_t, const CZnKadFileSubAttribute*> chosen;
    for (const CZnKadFileSubAttribute* sub = from.GetFirstSubAttribute(); sub; sub = from.GetNextSubAttribute(sub)) {
        if (sub->attributeIndex == FILE_ATTR_STATUS || sub->timeToLive < CZnKadFileAlias::kLiveTtl)
            continue;
        // A reference into the map: an attribute's first value makes a null entry, which the test
        // below fills at once, so the adding loop meets no null.
        const CZnKadFileSubAttribute*& best = chosen[sub->attributeIndex];
        if (!best || sub->age < best->age)
            best = sub;
    }
    for (const auto& [index, sub] : chosen)
        to.AddSubAttribute(index, kDbNetworkLevel, 0, sub->age, sub->timeToLive, sub->value);
}
