/*
 * Keeps an index beside the child list, updated by the add and remove hooks, so that Find needs no
 * scan.
 */
#pragma once
// The attributes of one alias, indexed by attribute index.
#include "core/ZnListedContainerObject.h"
#include "kad/ZnKadFileAttribute.h"
#include "kad/ZnKadObjectIndex.h"

class CZnKadFileAttributeGroup : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileAttributeGroup)

public:
    CZnKadFileAttribute* Find(uint32_t index) const { return m_index.Find(index); }

protected:
    // The key is read once, here; changing attributeIndex afterwards would leave the attribute
    // filed under its old number.
    void OnAddChild(CZnObject* child) override {
        if (auto* attribute = ZnKadObjectAs<CZnKadFileAttribute>(child))
            m_index.Insert(attribute->attributeIndex, attribute);
    }
    void OnRemoveChild(CZnObject* child) override { m_index.EraseObject(child); }

private:
    ZnKadObjectIndex<uint32_t, CZnKadFileAttribute> m_index;
};
