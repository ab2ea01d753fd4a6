#pragma once
// An ordered list of contacts that owns them.
#include "core/Uint128.h"
#include "core/ZnListedContainerObjectWithLock.h"

class CZnKadContact;

class CZnKadContactGroup : public CZnListedContainerObjectWithLock {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadContactGroup)

public:
    // The first member with that id, or null.
    CZnKadContact* FindContact(const UINT128& id) const;
    // The first member of the largest age, or null.
    CZnKadContact* FindLargestAgeContact() const;
};
