#pragma once
// The copy of an alias read from the channel database.
#include "kad/ZnKadFileAlias.h"

class CZnKadFileAlias_DB : public CZnKadFileAlias {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileAlias_DB)
};
