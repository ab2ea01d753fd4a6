#include "kad/ZnKadFileAliasGroup.h"

#include "core/ZnCaseFolding.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileAliasGroup, CZnListedContainerObject)

CZnKadFileAliasGroup::Key CZnKadFileAliasGroup::KeyOf(std::u16string_view name, std::u16string_view owner)
{
    return {ZnToLower(name), ZnToLower(owner)};
}

CZnKadFileAlias* CZnKadFileAliasGroup::Find(std::u16string_view name, std::u16string_view owner) const
{
    return m_index.Find(KeyOf(name, owner));
}

void CZnKadFileAliasGroup::Reindex(CZnKadFileAlias* alias)
{
    m_index.EraseObject(alias);
    OnAddChild(alias);
}

void CZnKadFileAliasGroup::OnAddChild(CZnObject* child)
{
    if (auto* alias = ZnKadObjectAs<CZnKadFileAlias>(child))
        m_index.Insert(KeyOf(alias->fileName, alias->ownerName), alias);
}
