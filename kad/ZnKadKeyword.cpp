/*
 * Finds the file group among a keyword's children, or adds one when create is set. Otherwise an
 * absent group gives null.
 */
#include "kad/ZnKadKeyword.h"

#include "kad/ZnKadFileGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadKeyword, CZnListedContainerObject)

CZnKadFileGroup* CZnKadKeyword::GetFileGroup(bool create)
{
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        if (auto* group = ZnKadObjectAs<CZnKadFileGroup>(child))
            return group;
    if (!create)
        return nullptr;
    auto* group = new CZnKadFileGroup;
    AddChild(group);
    return group;
}
