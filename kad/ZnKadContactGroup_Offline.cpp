/*
 * Defines the offline group's runtime class, with CZnKadContactGroup as its base.
 */
#include "kad/ZnKadContactGroup_Offline.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadContactGroup_Offline, CZnKadContactGroup)
