/*
 * Keeps the name index of a file's aliases in step with its children and answers lookups from it.
 * Adding a child files it under a lower-cased key; a changed identity needs Reindex, because the
 * index holds its own copy of the key.
 */
#include "kad/ZnKadFileAliasGroup.h"

#include "core/ZnCaseFolding.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileAliasGroup, CZnListedContainerObject)

CZnKadFileAliasGroup::Key CZnKadFileAliasGroup::KeyOf(int32_t type, std::u16string_view name,
                                                      std::u16string_view owner)
{
    return {type, ZnToLower(name), ZnToLower(owner)};
}

CZnKadFileAlias* CZnKadFileAliasGroup::Find(int32_t type, std::u16string_view name, std::u16string_view owner) const
{
    return m_index.Find(KeyOf(type, name, owner));
}

CZnKadFileAlias* CZnKadFileAliasGroup::FindAnyType(std::u16string_view name, std::u16string_view owner) const
{
    // The type leads the key, so a search without it scans the children instead of the index.
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        auto* alias = ZnKadObjectAs<CZnKadFileAlias>(child);
        if (alias && ZnEqualsNoCase(alias->fileName, name) && ZnEqualsNoCase(alias->ownerName, owner))
            return alias;
    }
    return nullptr;
}

bool CZnKadFileAliasGroup::RemoveAliasIndex(int32_t type, std::u16string_view name, std::u16string_view owner)
{
    return m_index.EraseKey(KeyOf(type, name, owner));
}

void CZnKadFileAliasGroup::Reindex(CZnKadFileAlias* alias)
{
    // Erased by object, not by key: the alias already carries its new identity, so its old key can
    // no longer be built from it.
    m_index.EraseObject(alias);
    OnAddChild(alias);
}

void CZnKadFileAliasGroup::OnAddChild(CZnObject* child)
{
    if (auto* alias = ZnKadObjectAs<CZnKadFileAlias>(child))
        m_index.Insert(KeyOf(alias->fileType, alias->fileName, alias->ownerName), alias);
}
