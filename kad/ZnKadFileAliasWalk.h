#pragma once
// The walk over every alias of every file of a file group.
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileGroup.h"

#include <type_traits>

// Visits every alias of every file; a visitor returning bool ends the walk when it
// answers false. The visitor may delete the alias it is given.
template <class Each>
void ForEachAlias(CZnKadFileGroup& group, Each&& each)
{
    for (CZnObject* f = group.GetFirstChild(); f; f = group.GetNextChild(f)) {
        CZnKadFileAliasGroup* aliases = static_cast<CZnKadFile*>(f)->GetAliasGroup(false);
        if (!aliases)
            continue;
        for (CZnObject* a = aliases->GetFirstChild(); a;) {
            CZnObject* next = aliases->GetNextChild(a);
            if (auto* alias = ZnKadObjectAs<CZnKadFileAlias>(a)) {
                if constexpr (std::is_same_v<decltype(each(*alias)), bool>) {
                    if (!each(*alias))
                        return;
                } else {
                    each(*alias);
                }
            }
            a = next;
        }
    }
}
