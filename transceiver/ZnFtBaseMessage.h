#pragma once
// Relayed swarm messages: what a peer is known to have of one message, and the
// file's own copy of a message with its body.
#include <cstdint>

#include "core/Uint128.h"
#include "core/ZnObject.h"
#include "core/ZnParamMessage.h"

// The longest TTL the program gives a swarm message (a source announcement);
// a peer's larger claim is cut down to it.
inline constexpr int32_t kMaxSwarmMessageTtl = 300;

class CZnFtBaseMessage : public CZnCustomObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseMessage)

public:
    // Keeps the smallest remaining TTL ever announced (0 counts as none yet).
    void NoteTtl(int32_t ttl);

    UINT128 messageId;
    int32_t messageTtl = 0;
};

enum ZnFtParamMessageState : int32_t {
    PARAM_MESSAGE_STATE_NEW = 0,
    PARAM_MESSAGE_STATE_HEADER_KNOWN = 1,
    PARAM_MESSAGE_STATE_COMPLETE = 3, // the body has been decoded
};

class CZnFtParamMessage : public CZnFtBaseMessage {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtParamMessage)

public:
    // Change-stamping setter: nothing happens when the value is unchanged.
    void SetState(int32_t value);

    // The message's header as peers exchange it: id, kind and remaining TTL.
    void WriteHeader(CZnParamMessage& out) const;
    // Takes id, kind and TTL (at most kMaxSwarmMessageTtl) from a received header;
    // false (nothing changed) when the id is missing or not a 128-bit value.
    bool ReadHeader(const CZnParamMessage& in);

    int32_t state = PARAM_MESSAGE_STATE_NEW;
    int64_t stateTime = 0;
    int32_t messageKind = 0;
    CZnParamMessage body;
    int32_t headerOnly = 0; // offer the message to peers by its header alone
};
