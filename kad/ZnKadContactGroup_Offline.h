#pragma once
// The transceiver's unreachable peers of one file.
#include "kad/ZnKadContactGroup.h"

class CZnKadContactGroup_Offline : public CZnKadContactGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadContactGroup_Offline)
};
