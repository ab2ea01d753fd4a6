#pragma once
// One keyword search of a search dialog while the Kad thread runs it. Its object
// index (taken at birth) is the cookie of the search, so each report finds the
// session it belongs to; a report for a session that is gone is dropped.
#include "net/ZnBaseSession.h"

#include <cstdint>

class CZnUserFileSearchSession : public CZnBaseSession {
    ZN_DECLARE_RUNTIME_CLASS(CZnUserFileSearchSession)
public:
    enum State : int32_t { kNew = 0, kSearching = 1, kFinished = 2 };

    int32_t state = kNew;
    int32_t progress = 0;  // percent
};
