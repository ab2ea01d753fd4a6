#pragma once
// The keyword searches of one search dialog, found by cookie.
#include "net/ZnBaseSession.h"
#include "ui/ZnUserFileSearchSession.h"

#include <cstdint>

class CZnUserFileSearchSesionGroup : public CZnBaseSessionGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnUserFileSearchSesionGroup)
public:
    // The session whose object index is the cookie; null when none is.
    CZnUserFileSearchSession* FindByCookie(uint32_t cookie) const;
    // True when every session finished (also for none).
    bool AllFinished() const;
    // The sessions' mean progress (integer division), 0 for none, within 0-100.
    int32_t AverageProgress() const;
};
