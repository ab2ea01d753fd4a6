/*
 * Keeps files as children and finds them through an index by hash, then finds aliases inside a
 * file by type, name and owner. The add and remove hooks keep the index in step with the children,
 * so objects get their keys first and join the group afterwards. With create clear, a lookup adds
 * nothing and gives null for what is absent.
 */
#include "kad/ZnKadFileGroup.h"

#include "core/ZnSimpleException.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileGroup, CZnListedContainerObjectWithLock)

CZnKadFile* CZnKadFileGroup::FindOrCreateFile(const UINT128& hash, bool create)
{
    if (CZnKadFile* file = m_index.Find(hash))
        return file;
    if (!create)
        return nullptr;
    auto* file = new CZnKadFile;
    ZN_CHECK_ALLOC(file);
    // The hash must be in place before AddChild, because OnAddChild reads it as the index key.
    file->fileHash = hash;
    AddChild(file);
    return file;
}

CZnKadFileAlias* CZnKadFileGroup::FindOrCreateFileAlias(const UINT128& hash, int32_t type, std::u16string_view name,
                                                        std::u16string_view owner, bool create,
                                                        const ZnRuntimeClass* aliasClass)
{
    CZnKadFile* file = FindOrCreateFile(hash, create);
    CZnKadFileAliasGroup* aliases = file ? file->GetAliasGroup(create) : nullptr;
    if (!aliases)
        return nullptr;
    if (CZnKadFileAlias* alias = aliases->Find(type, name, owner))
        return alias;
    // A file that already has kMaxAliases aliases still gives out the ones it has, but takes no
    // new one.
    if (!create || aliases->GetCount() >= CZnKadFileAliasGroup::kMaxAliases)
        return nullptr;
    CZnKadFileAlias* alias = aliasClass ? CreateObjectAs<CZnKadFileAlias>(aliasClass) : new CZnKadFileAlias;
    if (!alias)
        return nullptr;
    alias->fileHash = hash;
    alias->fileType = type;
    alias->fileName.assign(name);
    alias->ownerName.assign(owner);
    aliases->AddChild(alias);
    return alias;
}

CZnKadFileAlias* CZnKadFileGroup::FindOrCreateFileAliasOf(const CZnKadFileAlias& alias, bool create,
                                                          const ZnRuntimeClass* aliasClass)
{
    return FindOrCreateFileAlias(alias.fileHash, alias.fileType, alias.fileName, alias.ownerName, create, aliasClass);
}

// Drops the index entry and leaves the file a child: walks still meet it, but a lookup by hash
// does not.
bool CZnKadFileGroup::RemoveFileIndex(const UINT128& hash)
{
    return m_index.EraseKey(hash);
}

void CZnKadFileGroup::RemoveAllFiles()
{
    DeleteAllChildren();
    m_index.Clear();
}
