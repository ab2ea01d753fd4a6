#pragma once
// A peer the transceiver may try next.
#include <string>

#include "kad/ZnKadContact.h"

class CZnKadContact_Candidate : public CZnKadContact {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadContact_Candidate)

public:
    // The host key (family byte and address bytes) of the peer that handed the
    // record over, or of the host Kad saw its publisher at; empty when the node
    // found it itself.
    std::string namer;
};
