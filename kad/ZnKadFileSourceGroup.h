/*
 * Lets a search look up a source by contact id while the child list gives the order for walking.
 * The hooks keep the index in step as sources come and go.
 */
#pragma once
// The sources of one file, indexed by contact id.
#include "kad/ZnKadContactGroup.h"
#include "kad/ZnKadFileSource.h"
#include "kad/ZnKadObjectIndex.h"

class CZnKadFileSourceGroup : public CZnKadContactGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileSourceGroup)

public:
    CZnKadFileSource* FindSource(const UINT128& id) const { return m_index.Find(id); }
    // Contact id of the source the next search starts with. If no source has that id, the search
    // starts at a random one.
    UINT128 nextSourceCursor;

protected:
    void OnAddChild(CZnObject* child) override {
        if (auto* source = ZnKadObjectAs<CZnKadFileSource>(child))
            m_index.Insert(source->GetContactInfo().contactId, source);
    }
    void OnRemoveChild(CZnObject* child) override { m_index.EraseObject(child); }

private:
    ZnKadObjectIndex<UINT128, CZnKadFileSource> m_index;
};
