/*
 * Finds an attribute's sub-attribute group among its children by runtime type, or creates it on
 * request. A call without create may return null, so readers must check the result.
 */
#include "kad/ZnKadFileAttribute.h"

#include "kad/ZnKadFileSubAttributeGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileAttribute, CZnListedContainerObject)

CZnKadFileSubAttributeGroup* CZnKadFileAttribute::GetSubAttributeGroup(bool create)
{
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        if (auto* group = ZnKadObjectAs<CZnKadFileSubAttributeGroup>(child))
            return group;
    if (!create)
        return nullptr;
    auto* group = new CZnKadFileSubAttributeGroup;
    AddChild(group);
    return group;
}
