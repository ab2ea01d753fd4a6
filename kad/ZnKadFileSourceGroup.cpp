/*
 * Ties the source group to CZnKadContactGroup for runtime class checks.
 */
#include "kad/ZnKadFileSourceGroup.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileSourceGroup, CZnKadContactGroup)
