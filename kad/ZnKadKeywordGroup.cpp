/*
 * Looks keywords up by id and adds missing ones on request. The text serves a new keyword only; an
 * existing one keeps its own.
 */
#include "kad/ZnKadKeywordGroup.h"

#include "core/ZnSimpleException.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadKeywordGroup, CZnListedContainerObjectWithLock)

CZnKadKeyword* CZnKadKeywordGroup::FindOrCreateKeyword(const UINT128& id, std::u16string_view text, bool create)
{
    CZnKadKeyword* keyword = m_index.Find(id);
    // A keyword whose id no longer equals its index key counts as absent, and none is made in its
    // place.
    if (keyword)
        return keyword->keywordId == id ? keyword : nullptr;
    if (!create)
        return nullptr;
    keyword = new CZnKadKeyword;
    ZN_CHECK_ALLOC(keyword);
    keyword->keywordId = id;
    keyword->keywordText.assign(text);
    AddChild(keyword);
    return keyword;
}
