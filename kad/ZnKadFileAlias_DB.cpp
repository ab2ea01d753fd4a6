/*
 * Supplies the runtime class of the database copy; behaviour is inherited.
 */
#include "kad/ZnKadFileAlias_DB.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileAlias_DB, CZnKadFileAlias)
