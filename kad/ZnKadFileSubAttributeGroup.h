/*
 * Holds the variants of one attribute as children, with an index that the hooks maintain for
 * lookup by level and locale. The detail search reads the index directly to pick one variant.
 */
#pragma once
// The sub-attributes of one attribute, indexed by (level, locale), both unsigned.
#include "core/ZnListedContainerObject.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadObjectIndex.h"

#include <utility>

class CZnKadFileSubAttributeGroup : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileSubAttributeGroup)

public:
    using Key = std::pair<uint32_t, uint32_t>;
    // The casts decide how keys compare: a level of -1 becomes 4294967295 and ranks above every
    // non-negative level.
    static Key KeyOf(int32_t level, int32_t locale) {
        return {static_cast<uint32_t>(level), static_cast<uint32_t>(locale)};
    }
    CZnKadFileSubAttribute* Find(int32_t level, int32_t locale) const { return m_index.Find(KeyOf(level, locale)); }
    const ZnKadObjectIndex<Key, CZnKadFileSubAttribute>& GetIndex() const { return m_index; }

protected:
    void OnAddChild(CZnObject* child) override {
        // The key is worked out once, on adding, so level and locale must be set before that and
        // left alone while the child is in the group.
        if (auto* sub = ZnKadObjectAs<CZnKadFileSubAttribute>(child))
            m_index.Insert(KeyOf(sub->level, sub->locale), sub);
    }
    void OnRemoveChild(CZnObject* child) override { m_index.EraseObject(child); }

private:
    ZnKadObjectIndex<Key, CZnKadFileSubAttribute> m_index;
};
