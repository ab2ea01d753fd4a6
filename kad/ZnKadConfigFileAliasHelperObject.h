#pragma once
// Kept under an owner's configuration alias in the local index: when the last
// search for that owner's configuration started.
#include <cstdint>

#include "core/ZnObject.h"

class CZnKadConfigFileAliasHelperObject : public CZnCustomObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadConfigFileAliasHelperObject)

public:
    int64_t lastSearchTime = 0; // seconds since 1970; 0 for never
};
