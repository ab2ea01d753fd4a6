/*
 * Ties the source class to CZnKadContact for runtime class checks.
 */
#include "kad/ZnKadFileSource.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileSource, CZnKadContact)
