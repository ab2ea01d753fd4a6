#pragma once
// Keywords indexed by keyword id.
#include "core/ZnListedContainerObjectWithLock.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadObjectIndex.h"

#include <string_view>

class CZnKadKeywordGroup : public CZnListedContainerObjectWithLock {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadKeywordGroup)

public:
    // The keyword of that id; a new one carries the given text.
    CZnKadKeyword* FindOrCreateKeyword(const UINT128& id, std::u16string_view text, bool create);
    void RemoveAllKeywords() {
        DeleteAllChildren();
        m_index.Clear();
    }

protected:
    void OnAddChild(CZnObject* child) override {
        if (auto* keyword = ZnKadObjectAs<CZnKadKeyword>(child))
            m_index.Insert(keyword->keywordId, keyword);
    }
    void OnRemoveChild(CZnObject* child) override { m_index.EraseObject(child); }

private:
    ZnKadObjectIndex<UINT128, CZnKadKeyword> m_index;
};
