#pragma once
// The master side's logical connection: what a master module knows of one peer
// connection that the comm pool carries for it, and the state word that the
// master's connection machine steps through.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnVariant.h"
#include "net/ZnBaseConnection.h"

class CZnMasterConnection : public CZnBaseConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnMasterConnection)

public:
    enum State : int32_t {
        STATE_INIT = 0,
        STATE_STANDBY = 1,
        STATE_QUEUED = 2,
        STATE_DETERMINE_REMOTE_HOST_REQUEST = 3,
        STATE_DETERMINE_REMOTE_HOST_WAIT = 4,
        STATE_DETERMINE_REMOTE_HOST_SUCCESS = 5,
        STATE_DETERMINE_REMOTE_HOST_FAIL = 6,
        STATE_RESOLVE_REQUEST = 7,
        STATE_RESOLVE_WAIT = 8,
        STATE_RESOLVE_SUCCESS = 9,
        STATE_RESOLVE_FAIL = 10,
        STATE_CANCEL_RESOLVE_REQUEST = 11,
        STATE_CANCEL_RESOLVE_WAIT = 12,
        STATE_CANCEL_RESOLVE_SUCCESS = 13,
        STATE_CANCEL_RESOLVE_FAIL = 14,
        STATE_START_REQUEST = 15,
        STATE_START_WAIT = 16,
        STATE_START_SUCCESS = 17,
        STATE_START_FAIL = 18,
        STATE_CONNECT_REQUEST = 19,
        STATE_CONNECT_WAIT = 20,
        STATE_CONNECT_SUCCESS = 21,
        STATE_CONNECT_FAIL = 22,
        STATE_ACCEPT_WAIT = 23,
        STATE_ACCEPT_SUCCESS = 24,
        STATE_ACCEPT_FAIL = 25,
        STATE_CONNECTED = 26,
        STATE_DISCONNECT_REQUEST = 27,
        STATE_DISCONNECT_WAIT = 28,
        STATE_DISCONNECT_SUCCESS_ACTIVE = 29,
        STATE_DISCONNECT_SUCCESS_PASSIVE = 30,
        STATE_DISCONNECT_FAIL = 31,
        STATE_STOP_REQUEST = 32,
        STATE_STOP_WAIT = 33,
        STATE_STOP_SUCCESS = 34,
        STATE_STOP_FAIL = 35,
        STATE_QUARANTINED = 36,
        STATE_STOPPED = 37,
    };
    static constexpr int32_t kStateCount = 38;

    enum ConnectionType : int32_t { TYPE_NONE = 0, TYPE_PLAIN = 1, TYPE_PASSIVE = 2, TYPE_ACTIVE = 3 };
    enum Transport : int32_t { TRANSPORT_NONE = 0, TRANSPORT_TCP = 1, TRANSPORT_UDP_STREAM = 3 };

    // What one connection may hold of received bytes that its owner has not consumed
    // yet, so a peer that never completes a message cannot grow it without end.
    static constexpr int32_t kDefaultReceiveBufferLimit = 16 * 1024 * 1024;
    // The limit new connections take; a setting of the process.
    static void SetDefaultReceiveBufferLimit(int32_t bytes);
    static int32_t GetDefaultReceiveBufferLimit();

    CZnMasterConnection();
    ~CZnMasterConnection() override;

    // Stores a changed state, stamps the change time and marks the connection
    // changed so the state runner takes another pass; the same state does nothing.
    // True when the state changed.
    bool SetConnectionState(int32_t state);
    int32_t GetConnectionState() const { return m_state; }
    int64_t GetStateChangedTime() const { return m_stateChangedTime; }

    // "STATE_INIT".. for known states, "Unknown %d" otherwise.
    static std::u16string GetStateName(int32_t state);
    // The user text of the state in the current language.
    static std::u16string GetStateText(int32_t state);

    // Appends arrived bytes to the receive buffer, stamps the arrival and raises
    // the new-data flag. False (nothing appended) when the unread bytes would pass
    // the receive buffer limit; the owner then closes the connection.
    bool AppendReceivedData(const uint8_t* data, int32_t length);
    void SetReceiveBufferLimit(int32_t bytes) { m_receiveBufferLimit = bytes; }
    int32_t GetReceiveBufferLimit() const { return m_receiveBufferLimit; }
    // A connection whose receive buffer held megabytes hands the heap's free pages
    // back to the system when it goes, so what a peer made it hold does not stay.
    static constexpr int32_t kReturnMemoryAfterBytes = 1024 * 1024;

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

    // Owner-set data. Public members keep the machine code short and match how
    // the masters fill a connection before its first pass.
    int32_t m_connectionType = TYPE_NONE;
    int32_t m_transport = TRANSPORT_NONE;
    std::vector<uint8_t> m_remoteAddress;
    std::vector<uint8_t> m_localAddress;
    uint16_t m_addressFamilyWanted = 0;
    CZnVariant m_remoteHost;
    std::u16string m_ownerText;
    int32_t m_remotePort = 0;
    uint32_t m_workerConnectionId = 0;
    uint32_t m_workerThreadId = 0;
    ZnByteBuffer m_receiveBuffer;
    int32_t m_socketConnected = 0;
    int32_t m_receivedNewData = 0;
    int64_t m_lastDataTime = 0;
    int32_t m_connectTimeout = -1;
    int32_t m_secondTimeout = 60000;
    int32_t m_scramble = 0;

private:
    int32_t m_state = STATE_INIT;
    int64_t m_stateChangedTime = 0;
    int32_t m_receiveBufferLimit;
};
