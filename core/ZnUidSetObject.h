#pragma once
// Listed container with an ordered set of 128-bit identifiers; the base of the
// Kad keyword sets.
#include <set>

#include "core/Uint128.h"
#include "core/ZnListedContainerObject.h"

class CZnUidSetObject : public CZnListedContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnUidSetObject)

public:
    struct Less {
        bool operator()(const UINT128& a, const UINT128& b) const { return UINT128::IsLess(a, b); }
    };
    using UidSet = std::set<UINT128, Less>;

    UidSet& GetUids() { return m_uids; }
    const UidSet& GetUids() const { return m_uids; }

private:
    UidSet m_uids;
};
