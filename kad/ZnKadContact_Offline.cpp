/*
 * Bases the offline contact's runtime class on CZnKadContact, so AsContact accepts it.
 */
#include "kad/ZnKadContact_Offline.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadContact_Offline, CZnKadContact)
