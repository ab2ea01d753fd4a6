/*
 * Defines the boot group's runtime class, with CZnKadContactGroup as its base.
 */
#include "kad/ZnKadContactGroup_Boot.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadContactGroup_Boot, CZnKadContactGroup)
