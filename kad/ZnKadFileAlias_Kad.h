#pragma once
// The copy of an alias fetched from Kad.
#include "kad/ZnKadFileAlias.h"

class CZnKadFileAlias_Kad : public CZnKadFileAlias {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileAlias_Kad)
};
