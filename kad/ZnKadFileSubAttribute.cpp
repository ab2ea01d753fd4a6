#include "kad/ZnKadFileSubAttribute.h"

ZN_IMPLEMENT_DYNCREATE(CZnKadFileSubAttribute, CZnObject)
