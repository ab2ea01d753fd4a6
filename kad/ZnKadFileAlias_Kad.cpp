/*
 * Supplies the runtime class of the Kad copy; behaviour is inherited.
 */
#include "kad/ZnKadFileAlias_Kad.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileAlias_Kad, CZnKadFileAlias)
