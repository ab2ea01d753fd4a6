#pragma once
// The ids of the keywords under which one alias is stored (the alias keyword map).
#include "core/ZnUidSetObject.h"

class CZnKadFileAliasKeywordSetHelperObject : public CZnUidSetObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileAliasKeywordSetHelperObject)

public:
    // An alias is recorded under at most this many keywords.
    static constexpr int32_t kMaxKeywords = 64;
};
