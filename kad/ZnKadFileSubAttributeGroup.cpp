/*
 * Ties the sub-attribute group to CZnListedContainerObject for runtime class checks.
 */
#include "kad/ZnKadFileSubAttributeGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileSubAttributeGroup, CZnListedContainerObject)
