#pragma once
// A contact that relays one file.
#include "kad/ZnKadContact.h"

class CZnKadFileSource : public CZnKadContact {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadFileSource)
};
