#pragma once
// The transceiver's candidate peers of one file.
#include "kad/ZnKadContactGroup.h"

class CZnKadContactGroup_Candidate : public CZnKadContactGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadContactGroup_Candidate)
};
