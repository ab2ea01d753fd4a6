/*
 * Registers the runtime class of a plain time record.
 */
#include "kad/ZnKadConfigFileAliasHelperObject.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadConfigFileAliasHelperObject, CZnCustomObject)
