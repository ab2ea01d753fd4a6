#pragma once
// The aliases of one file, indexed by (file type, lower-cased file name, lower-cased
// owner name): a record of another type is another alias, so it can neither merge
// into nor shadow an existing one.
#include "core/ZnListedContainerObject.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadObjectIndex.h"

#include <string>
#include <tuple>

class CZnKadFileAliasGroup : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileAliasGroup)

public:
    // A file keeps at most this many aliases; a further one is not made.
    static constexpr int32_t kMaxAliases = 32;

    using Key = std::tuple<int32_t, std::u16string, std::u16string>;
    static Key KeyOf(int32_t type, std::u16string_view name, std::u16string_view owner);

    CZnKadFileAlias* Find(int32_t type, std::u16string_view name, std::u16string_view owner) const;
    // The first alias of that name and owner, whatever its type.
    CZnKadFileAlias* FindAnyType(std::u16string_view name, std::u16string_view owner) const;
    // Forgets the key (the caller removes the alias itself).
    bool RemoveAliasIndex(int32_t type, std::u16string_view name, std::u16string_view owner);
    // Files the alias under its current name and owner again.
    void Reindex(CZnKadFileAlias* alias);

protected:
    void OnAddChild(CZnObject* child) override;
    void OnRemoveChild(CZnObject* child) override { m_index.EraseObject(child); }

private:
    ZnKadObjectIndex<Key, CZnKadFileAlias> m_index;
};
