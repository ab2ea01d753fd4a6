#pragma once
// Which master takes the connections that arrive for a transport and service: the
// record that request 4146 registers with the comm pool (transport 1 TCP or 2
// reliable UDP stream, service, accept flag, service-name filter, master thread).
// It is the protocol's own record, so both sides read and write the same fields.
#include "net/ZnConnectionProtocol.h"

using ZnAcceptConnectionPolicy = ZnAcceptPolicy;

// True when a TCP listener of services mask `mask` serves the policy: a TCP policy
// whose service n has bit n - 1 in the mask. Flag and name filter play no part.
inline bool TcpPolicyMatchesMask(const ZnAcceptConnectionPolicy& policy, uint32_t mask) {
    return policy.transport == ZN_POLICY_TRANSPORT_TCP && policy.service >= 1 && policy.service <= 32 &&
           (mask & (1u << (policy.service - 1))) != 0;
}
