#pragma once
// A group of Kad files indexed by file hash, with their aliases.
#include "core/ZnListedContainerObjectWithLock.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadObjectIndex.h"

#include <string_view>

class CZnKadFileAlias;
class ZnRuntimeClass;

class CZnKadFileGroup : public CZnListedContainerObjectWithLock {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileGroup)

public:
    CZnKadFile* FindOrCreateFile(const UINT128& hash, bool create);
    // The alias (type, name and owner ignoring case) of the file of that hash. A new alias is of
    // aliasClass (CZnKadFileAlias or derived; null for the plain class); null when it
    // is absent and create is clear, or the class does not fit.
    CZnKadFileAlias* FindOrCreateFileAlias(const UINT128& hash, int32_t type, std::u16string_view name,
                                           std::u16string_view owner, bool create,
                                           const ZnRuntimeClass* aliasClass = nullptr);
    CZnKadFileAlias* FindOrCreateFileAliasOf(const CZnKadFileAlias& alias, bool create,
                                             const ZnRuntimeClass* aliasClass = nullptr);
    bool RemoveFileIndex(const UINT128& hash);
    void RemoveAllFiles();

protected:
    void OnAddChild(CZnObject* child) override {
        if (auto* file = ZnKadObjectAs<CZnKadFile>(child))
            m_index.Insert(file->fileHash, file);
    }
    void OnRemoveChild(CZnObject* child) override { m_index.EraseObject(child); }

private:
    ZnKadObjectIndex<UINT128, CZnKadFile> m_index;
};
