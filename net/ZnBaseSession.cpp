/*
 * Defines the runtime classes of the two session roots.
 */
#include "net/ZnBaseSession.h"

ZN_IMPLEMENT_DYNCREATE(CZnBaseSession, CZnCustomContainerObject)
ZN_IMPLEMENT_DYNCREATE(CZnBaseSessionGroup, CZnCustomContainerObject)
