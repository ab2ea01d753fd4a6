#include "kad/ZnKadContact.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadContact, CZnCustomContainerObject)
