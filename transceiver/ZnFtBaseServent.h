#pragma once
// A servent: one party that feeds or consumes a file (media server, peer or local
// player), with the state word of its machine, its connection attempts and how
// its last transfer ended.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ZnCustomContainerObject.h"
#include "transceiver/ZnServentAddress.h"

// Servent states, in the order of a servent's life. Same names as the file
// states, different numbers.
enum ZnFtServentState : int32_t {
    SERVENT_STATE_INIT = 0,
    SERVENT_STATE_STANDBY = 1,
    SERVENT_STATE_QUEUED = 2,
    SERVENT_STATE_START_REQUEST = 3,
    SERVENT_STATE_START_PROCESSING = 4,
    SERVENT_STATE_START_SUCCESS = 5,
    SERVENT_STATE_START_FAILED = 6,
    SERVENT_STATE_TRANSMIT_REQUEST = 7,
    SERVENT_STATE_TRANSMIT_PROCESSING = 8,
    SERVENT_STATE_TRANSMIT_SUCCESS = 9,
    SERVENT_STATE_TRANSMIT_FAILED = 10,
    SERVENT_STATE_STOP_REQUEST = 11,
    SERVENT_STATE_STOP_PROCESSING = 12,
    SERVENT_STATE_STOP_SUCCESS = 13,
    SERVENT_STATE_STOP_FAILED = 14,
    SERVENT_STATE_STOPPED = 15,
    SERVENT_STATE_PAUSE_REQUEST = 16,
    SERVENT_STATE_PAUSE_PROCESSING = 17,
    SERVENT_STATE_PAUSE_SUCCESS = 18,
    SERVENT_STATE_PAUSE_FAILED = 19,
    SERVENT_STATE_PAUSED = 20,
    SERVENT_STATE_DELETE_REQUEST = 21,
    SERVENT_STATE_DELETE_PROCESSING = 22,
    SERVENT_STATE_DELETE_SUCCESS = 23,
    SERVENT_STATE_DELETE_FAILED = 24,
    SERVENT_STATE_DELETED = 25,
};

// How a servent's last transfer ended. Protocol adapters also leave 1, which has no name.
enum ZnFtTransmitErrorType : int32_t {
    TRANSMIT_ERROR_TYPE_INIT = 0,
    TRANSMIT_ERROR_TYPE_RECOVERABLE = 2,
    TRANSMIT_ERROR_TYPE_UNRECOVERABLE = 3,
    TRANSMIT_ERROR_TYPE_RESTART = 4,
    TRANSMIT_ERROR_TYPE_TERMINATED = 5,
    TRANSMIT_ERROR_TYPE_UNCERTAIN = 6,
};

enum ZnFtServentType : int32_t {
    SERVENT_TYPE_PASSIVE = 1, // the party came to this node
    SERVENT_TYPE_ACTIVE = 2,  // this node connects out
};

class CZnFtBaseServent : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseServent)

public:
    // Change-stamping setters: nothing happens when the value is unchanged.
    void SetState(int32_t value);
    void SetType(int32_t value); // no time stamp

    // The attempt in use: (attempt index + attempt start) modulo the count; null when there is none.
    const ZnServentAddress* GetCurrentAttempt() const;
    // Empties the attempt list and restarts at the first attempt.
    void ResetAttempts();

    static std::u16string GetStateName(int32_t state);
    static std::u16string GetStateDisplayText(int32_t state);
    static std::u16string GetTransmitErrorTypeName(int32_t type);

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

    int32_t type = 0;
    int32_t state = SERVENT_STATE_INIT;
    int64_t stateTime = 0;
    std::vector<ZnServentAddress> attempts;
    int32_t attemptIndex = 0;
    int32_t attemptStart = 0;
    int32_t transmitErrorType = TRANSMIT_ERROR_TYPE_INIT;
    int32_t transmitErrorCode = 0;
    // Retry bookkeeping of the outgoing servents (ZnServentRetryRules.h).
    int32_t recoverableRetries = 0; // recoverable ends of the current attempt in a row
    int32_t freshStarts = 0;        // starts over from the file's own source in a row
    int64_t transmitStartTime = 0;  // when the current connection was made
};

// A local player being served.
class CZnFtServent_Broadcast : public CZnFtBaseServent {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServent_Broadcast)
};

class CZnFtServent_MediaServer : public CZnFtBaseServent {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServent_MediaServer)
};

// The media-server servent that is created: the source is a Windows Media server.
class CZnFtServent_WindowsMediaServer : public CZnFtServent_MediaServer {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServent_WindowsMediaServer)
};
