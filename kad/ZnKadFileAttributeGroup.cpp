/*
 * Supplies the group's runtime class; the index upkeep is inline in the header.
 */
#include "kad/ZnKadFileAttributeGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileAttributeGroup, CZnListedContainerObject)
