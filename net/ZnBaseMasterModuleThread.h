#pragma once
// Base of the module threads that own logical connections without owning
// sockets (file transceiver, Kad, web server). Each connection is a
// CZnMasterConnection stepped through its 38 states; every step that needs a
// socket is a request to the comm pool, and every answer moves the state on.
//
// How an owner uses it:
//  - active connection: create a CZnMasterConnection (type 3, transport 1 or 3,
//    remote host name or address, port, time-outs, scramble flag), add it to one
//    of the owner's connection groups and run RunConnectionState. The owner
//    overrides the determine step (state 3) to choose the destination and moves
//    to 5 (or 6); the base resolves, creates, connects and reaches STATE_CONNECTED.
//  - passive connection: register an accept policy from the start hook and
//    override CreateAcceptedConnection (type 2, STATE_STANDBY, inside a group).
//  - receiving: the bytes land in the connection's receive buffer and the
//    machine runs, so the owner's STATE_CONNECTED step consumes them.
//  - sending: SendBuffer / SendParamMessage / SendHttp* while STATE_CONNECTED.
//  - closing: CloseConnection, then the owner's next pass runs the machine.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/ZnBaseCommModuleThread.h"
#include "net/ZnConnectionWaitList.h"

class CZnHttpRequest;
class CZnHttpResponse;
class CZnMasterConnection;
class CZnParamMessage;
class ZnByteBuffer;

class CZnBaseMasterModuleThread : public CZnBaseCommModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseMasterModuleThread)

public:
    // Runs the machine of every connection that waits for an answer of the comm
    // pool, so a wait that outlives its limit ends even when the owner is idle.
    static constexpr int32_t TIMER_CONNECTION_WAIT = 130;
    static constexpr int32_t kConnectionWaitPeriodMs = 1000;

    CZnBaseMasterModuleThread() = default;

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    bool InternalStart() override;
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;

    // Clears the changed flag and steps while a step changes the connection.
    int32_t RunConnectionStateNoLock(CZnBaseConnection* connection) override;

    // --- what owners override ---
    // Service number of a reliable-UDP connect (PARAM_POLICY_SERVICE).
    virtual int32_t GetConnectionServiceType(CZnMasterConnection* connection);
    // Extra bits of the connect flags (PARAM_FLAGS).
    virtual uint32_t GetConnectFlags(CZnMasterConnection* connection);
    // A connection for a peer that the comm pool accepted (transport 1 TCP, 3
    // reliable UDP), or null to refuse it.
    virtual CZnMasterConnection* CreateAcceptedConnection(int32_t service, int32_t transport);
    // Whether the accepted connection, its addresses known, may be taken up; when
    // not, it is removed and the comm pool told to refuse it, before any byte of it
    // is handled.
    virtual bool AdmitAcceptedConnection(CZnMasterConnection* connection);
    // How long a connection may wait in a wait state for the comm pool's answer, in
    // seconds; 0 waits without limit.
    virtual int64_t GetStateWaitLimit(const CZnMasterConnection* connection, int32_t state);

    // --- sending; the connection must be in STATE_CONNECTED ---
    // Moves the buffer's unread bytes into a send request (the buffer is left empty
    // when posted). True when posted.
    virtual bool SendBuffer(CZnMasterConnection* connection, ZnByteBuffer& buffer, bool flag1, bool flag2);
    // The message in its integer-key layout.
    virtual bool SendParamMessage(CZnMasterConnection* connection, const CZnParamMessage& message, bool flag1,
                                  bool flag2);
    virtual bool SendHttpRequest(CZnMasterConnection* connection, const CZnHttpRequest& request);
    virtual bool SendHttpResponse(CZnMasterConnection* connection, const CZnHttpResponse& response);
    // A small HTML answer with Date, Pragma, Content-Type, Content-Length and
    // "Connection: close".
    virtual bool SendHttpHtmlResponse(CZnMasterConnection* connection, std::u16string_view protocol,
                                      std::u16string_view version, int32_t statusCode, std::u16string_view reason,
                                      std::u16string_view bodyText);

    // A connection without a worker side is stopped and removed at once; otherwise
    // it is moved towards stop or disconnect. Does not run the machine.
    virtual void CloseConnection(CZnMasterConnection* connection);
    // PARAM_SOCKET_ADDRESS -> remote address, PARAM_LOCAL_ADDRESS -> local address, each when present.
    virtual void CopyConnectionAddresses(CZnMasterConnection* connection, const CZnParamMessage& message);

    // Posts an accept policy to the comm pool while the global module is starting
    // or running; false otherwise. Transport 1 TCP, 2 reliable UDP stream.
    bool RegisterAcceptConnectionPolicy(int32_t transport, int32_t service, int32_t acceptFlag,
                                        std::u16string_view serviceNameFilter);

    // Runs the machine of the connections that wait for the comm pool.
    void CheckWaitingConnections();
    const ZnConnectionWaitList& GetWaitList() const { return m_waitList; }
    // The wait pass's timer is held: no connection waited at its last pass.
    bool IsWaitTimerHeld() const { return m_waitTimer.IsHeld(); }

    // --- message handlers ---
    virtual platform::LRESULT OnResolveHostResponse(platform::UINT message, platform::WPARAM wParam,
                                                    platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnRegisterAcceptConnectionPolicyResponse(platform::UINT message,
                                                                       platform::WPARAM wParam,
                                                                       platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnAcceptUdpStreamConnectionRequest(platform::UINT message, platform::WPARAM wParam,
                                                                 platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnAcceptTcpConnectionRequest(platform::UINT message, platform::WPARAM wParam,
                                                           platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnCreateConnectionResponse(platform::UINT message, platform::WPARAM wParam,
                                                         platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnConnectResponse(platform::UINT message, platform::WPARAM wParam,
                                                platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnReceiveUdpStreamBufferRequest(platform::UINT message, platform::WPARAM wParam,
                                                              platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnReceiveTcpBufferRequest(platform::UINT message, platform::WPARAM wParam,
                                                        platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnDisconnectRequest(platform::UINT message, platform::WPARAM wParam,
                                                  platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnDisconnectResponse(platform::UINT message, platform::WPARAM wParam,
                                                   platform::LPARAM lParam, bool& handled);
    virtual platform::LRESULT OnStopConnectionResponse(platform::UINT message, platform::WPARAM wParam,
                                                       platform::LPARAM lParam, bool& handled);

    // --- the machine: one step per state ---
    // Dispatches on the state; 0 for an object that is not a master connection or
    // a state outside 0..37.
    virtual int32_t RunConnectionStateIter(CZnBaseConnection* connection);
    virtual int32_t RunConnection_StateInit(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateInit_TypeNone(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateInit_Type1(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateInit_TypePassive(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateInit_TypeActive(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStandby(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateQueued(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateDetermineRemoteHostRequest(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateDetermineRemoteHostWait(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateDetermineRemoteHostSuccess(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateDetermineRemoteHostFail(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateResolveRequest(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateResolveWait(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateResolveSuccess(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateResolveFail(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateCancelResolveRequest(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateCancelResolveWait(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateCancelResolveSuccess(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateCancelResolveFail(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStartRequest(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStartWait(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStartSuccess(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStartFail(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateConnectRequest(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateConnectWait(CZnMasterConnection* connection);
    // Also the step of STATE_ACCEPT_SUCCESS.
    virtual int32_t RunConnection_StateConnectSuccess(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateConnectFail(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateAcceptWait(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateAcceptFail(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateConnected(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateDisconnectRequest(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateDisconnectWait(CZnMasterConnection* connection);
    // The step of both disconnect successes.
    virtual int32_t RunConnection_StateDisconnectSuccess(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateDisconnectFail(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStopRequest(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStopWait(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStopSuccess(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStopFail(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateQuarantined(CZnMasterConnection* connection);
    virtual int32_t RunConnection_StateStopped(CZnMasterConnection* connection);

    // The comm pool's thread id while the global module is running and has one
    // (starting too when `starting` is allowed); 0 otherwise.
    static uint32_t GetCommPoolThreadId(bool starting = false);

protected:
    // Posts a request to the comm pool and moves the connection to the wait state,
    // watched for its limit. 0 (state unchanged) while the global module does not
    // run or has no comm pool.
    int32_t PostRequestAndWait(CZnMasterConnection* connection, uint32_t messageId,
                               std::unique_ptr<CZnParamMessage> body, int32_t waitState);
    // A wait step: moves to `failState` once the state has outlived its limit.
    int32_t WaitForAnswer(CZnMasterConnection* connection, int32_t failState);

private:
    // Accepts 4148 and 4200: `tcp` selects the transport and the answer's order.
    void HandleAcceptRequest(platform::WPARAM wParam, bool tcp);
    // Adds the bytes of 4150 and 4196 to the connection's receive buffer.
    void HandleReceive(platform::WPARAM wParam);
    // The common part of the answers 4113, 4153, 4155, 4156, 4157 and 4163.
    void HandleConnectionAnswer(platform::UINT message, platform::WPARAM wParam);
    void ApplyConnectionAnswer(platform::UINT message, CZnMasterConnection* connection, const CZnParamMessage& body);

    ZnConnectionWaitList m_waitList;
    // Held while the list is empty; a connection that starts to wait releases it.
    CZnHeldTimer m_waitTimer{platform::UINT_PTR(TIMER_CONNECTION_WAIT)};
};
