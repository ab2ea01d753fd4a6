#pragma once
// Marks a media-server servent whose MMS-over-HTTP exchange resumes on its next connection.
#include <cstdint>
#include <string>

#include "core/ZnObject.h"

class CZnFtConnectionRecoveryHelperObject : public CZnCustomObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtConnectionRecoveryHelperObject)

public:
    int32_t resumeSubPhase = 0; // negotiate sub-phase at which the next connection resumes
    std::u16string clientId;    // what the server named the client on the connection before
};
