#pragma once
// Kad connections: master connections that carry one Kad request and its answer.
// Active ones belong to a boot or search session and, besides the fields here,
// hold the contact they talk to as a child CZnKadContact; passive ones are base
// connections of the passive session.
#include <cstdint>
#include <vector>

#include "core/ZnVariant.h"
#include "net/ZnMasterConnection.h"

class CZnKadContact;

class CZnKadBaseConnection : public CZnMasterConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadBaseConnection)

public:
    // The remote node as its own record names it (PARAM_CONTACT of what it sent), or the
    // contact this connection was opened to; created on first use.
    CZnKadContact* GetRemoteContact(bool create);
};

class CZnKadConnection_Boot : public CZnKadBaseConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadConnection_Boot)
};

// Addresses to try in turn, from a start offset; one try per attempt.
struct ZnKadCandidateAddresses {
    std::vector<CZnVariant> addresses;
    int32_t attemptIndex = -1;
    int32_t startOffset = 0;
    int32_t tried = 0;    // addresses an attempt went out to
    int32_t heldBack = 0; // addresses the contact attempts did not allow when their turn came

    // The next address into `out`; false when every one was tried.
    bool Next(std::vector<uint8_t>& out);
    bool HasMore() const { return attemptIndex + 1 < int32_t(addresses.size()); }
};

class CZnKadConnection_Boot_OnContact : public CZnKadConnection_Boot {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadConnection_Boot_OnContact)

public:
    ZnKadCandidateAddresses candidates;
};

class CZnKadConnection_Boot_OnHost : public CZnKadConnection_Boot {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadConnection_Boot_OnHost)

public:
    static constexpr int32_t kTargetHostName = 1;
    int32_t targetKind = kTargetHostName;
    CZnVariant targetHost;
    int32_t targetPort = 0;
};

class CZnKadConnection_Search : public CZnKadBaseConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadConnection_Search)

public:
    enum Command : int32_t { COMMAND_FIND = 1, COMMAND_STORE = 2 };

    int32_t requestsSent = 0;
    ZnKadCandidateAddresses candidates;
    int32_t command = COMMAND_FIND;
};
