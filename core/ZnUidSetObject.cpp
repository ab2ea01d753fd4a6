/*
 * Registers the set class's run-time type under CZnListedContainerObject.
 */
#include "core/ZnUidSetObject.h"

ZN_IMPLEMENT_DYNCREATE(CZnUidSetObject, CZnListedContainerObject)
