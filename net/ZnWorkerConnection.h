#pragma once
// The comm pool's side of a connection: one socket, listener or reliable UDP
// stream, with the ids of the master that owns it, the command its master gave and
// the state it has reached. Its object index is its id towards masters and the key
// of its completions.
#include <cstdint>
#include <string>

#include "net/ZnBaseConnection.h"
#include "net/ZnCompletionPort.h"

class CZnListenConnectionHelper;

class CZnWorkerConnection : public CZnBaseConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnection)

public:
    enum Command : int32_t {
        COMMAND_INIT = 0,
        COMMAND_STANDBY = 1,
        COMMAND_ACCEPT = 2,
        COMMAND_CONNECT = 3,
        COMMAND_LISTEN = 4,
        COMMAND_DISCONNECT = 5,
        COMMAND_ABORT = 6,
        COMMAND_DELETE = 7,
    };
    static constexpr int32_t kCommandCount = 8;

    enum State : int32_t {
        STATE_INIT = 0,
        STATE_STANDBY = 1,
        STATE_LISTEN_WAIT = 2,
        STATE_LISTEN_REQUEST = 3,
        STATE_LISTEN_SUCCESS = 4,
        STATE_LISTEN_FAIL = 5,
        STATE_LISTENING = 6,
        STATE_ACCEPT_PREPARE = 7,
        STATE_ACCEPT_REQUEST = 8,
        STATE_ACCEPT_WAIT = 9,
        STATE_ACCEPT_SUCCESS = 10,
        STATE_ACCEPT_FAIL = 11,
        STATE_RESOLVE_REQUEST = 12,
        STATE_RESOLVE_WAIT = 13,
        STATE_RESOLVE_SUCCESS = 14,
        STATE_RESOLVE_FAIL = 15,
        STATE_CONNECT_REQUEST = 16,
        STATE_CONNECT_WAIT = 17,
        STATE_CONNECT_SUCCESS = 18,
        STATE_CONNECT_FAIL = 19,
        STATE_CONNECTED = 20,
        STATE_DISCONNECT_REQUEST = 21,
        STATE_DISCONNECT_WAIT = 22,
        STATE_DISCONNECT_SUCCESS_ACTIVE = 23,
        STATE_DISCONNECT_SUCCESS_PASSIVE = 24,
        STATE_DISCONNECTED = 25,
        STATE_STOP_REQUEST = 26,
        STATE_STOP_WAIT = 27,
        STATE_STOP_SUCCESS = 28,
        STATE_STOP_FAIL = 29,
        STATE_STOPPED = 30,
        STATE_QUARANTINED = 31,
    };
    static constexpr int32_t kStateCount = 32;

    CZnWorkerConnection() = default;
    // Closes a socket that is still open.
    ~CZnWorkerConnection() override;

    // "COMMAND_INIT".. / "STATE_INIT"..; "Unknown %d" for other values.
    static std::u16string GetCommandName(int32_t command);
    static std::u16string GetStateName(int32_t state);

    // Store a changed value with the calendar time and mark the connection changed;
    // the same value changes nothing.
    void SetCommand(int32_t command);
    void SetState(int32_t state);
    int32_t GetCommand() const { return m_command; }
    int32_t GetState() const { return m_state; }
    int64_t GetCommandChangedTime() const { return m_commandChangedTime; }
    int64_t GetStateChangedTime() const { return m_stateChangedTime; }

    uint32_t GetMasterConnectionId() const { return m_masterConnectionId; }
    uint32_t GetMasterThread() const { return m_masterThread; }
    void SetMaster(uint32_t masterConnectionId, uint32_t masterThread) {
        m_masterConnectionId = masterConnectionId;
        m_masterThread = masterThread;
    }

    bool IsScrambled() const { return m_scrambled != 0; }
    void SetScrambled(bool on) { m_scrambled = on ? 1 : 0; }
    int32_t& ReceiveKeyPosition() { return m_receiveKeyPosition; }
    int32_t& SendKeyPosition() { return m_sendKeyPosition; }

    ZnPortSocket& GetSocket() { return m_socket; }
    const ZnPortSocket& GetSocket() const { return m_socket; }
    bool HasSocket() const { return m_socket.IsOpen(); }

    // The settings record of a listener (its child); null for other connections.
    CZnListenConnectionHelper* GetListenHelper() const;

    // How many of the connection's I/O records the system still holds.
    virtual int32_t GetPendingIoCount() const;
    virtual bool HasNoPendingIo() const;
    // Bytes handed over for sending and not yet sent.
    virtual int32_t GetUnsentByteCount() const;
    // The record of a completion; null when the connection has no such record.
    virtual ZnIoRecord* GetIoRecord(int32_t operation, int32_t record);
    // The socket was closed: nothing posted on it is with the system any more.
    virtual void OnSocketClosed();

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    ZnPortSocket m_socket;
    uint32_t m_masterConnectionId = 0;
    uint32_t m_masterThread = 0;
    int32_t m_state = STATE_INIT;
    int64_t m_stateChangedTime = 0;
    int32_t m_command = COMMAND_INIT;
    int64_t m_commandChangedTime = 0;
    int32_t m_scrambled = 0;
    int32_t m_receiveKeyPosition = 0;
    int32_t m_sendKeyPosition = 0;
};
