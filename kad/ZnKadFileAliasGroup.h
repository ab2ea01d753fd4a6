#pragma once
// The aliases of one file, indexed by lower-cased (file name, owner name).
#include "core/ZnListedContainerObject.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadObjectIndex.h"

#include <string>
#include <utility>

class CZnKadFileAliasGroup : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileAliasGroup)

public:
    using Key = std::pair<std::u16string, std::u16string>;
    static Key KeyOf(std::u16string_view name, std::u16string_view owner);

    CZnKadFileAlias* Find(std::u16string_view name, std::u16string_view owner) const;
    // Files the alias under its current name and owner again.
    void Reindex(CZnKadFileAlias* alias);

protected:
    void OnAddChild(CZnObject* child) override;
    void OnRemoveChild(CZnObject* child) override { m_index.EraseObject(child); }

private:
    ZnKadObjectIndex<Key, CZnKadFileAlias> m_index;
};
