#pragma once
// A peer the transceiver may try next.
#include "kad/ZnKadContact.h"

class CZnKadContact_Candidate : public CZnKadContact {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadContact_Candidate)
};
