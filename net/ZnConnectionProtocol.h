#pragma once
// The messages between master modules and the comm pool, built and read in one
// place so both sides agree on keys. Every body is a parameter message; send and
// receive bodies carry their payload in a CZnParamMessageWithBuffer.
//
// Readers fill a record from a body and return false when a key the message
// cannot do without is missing (its number in *missingKey); the receiver then
// drops the message without an answer. Answers that the comm pool gives at once
// are added to the request's own body, so they also carry the request's keys.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ZnParamMessage.h"
#include "net/ZnParamMessageWithBuffer.h"

// PARAM_RESULT values of connection steps.
inline constexpr int32_t ZN_CONNECTION_RESULT_SUCCESS = 0;
inline constexpr int32_t ZN_CONNECTION_RESULT_FAILED = 1;
inline constexpr int32_t ZN_CONNECTION_RESULT_REFUSED = 16;
inline constexpr int32_t ZN_CONNECTION_RESULT_REFUSED_DESTINATION = 39;

// PARAM_CONNECTION_KIND and PARAM_POLICY_TRANSPORT values.
inline constexpr int32_t ZN_CONNECTION_KIND_TCP = 1;
inline constexpr int32_t ZN_CONNECTION_KIND_UDP_STREAM = 3;
inline constexpr int32_t ZN_POLICY_TRANSPORT_TCP = 1;
inline constexpr int32_t ZN_POLICY_TRANSPORT_UDP_STREAM = 2;

// PARAM_FLAGS bit of connect and accept: the comm pool scrambles the bytes.
inline constexpr uint32_t ZN_CONNECTION_FLAG_SCRAMBLE = 1;

// The comm pool's bounds of the time-outs, taken as unsigned so -1 (unset) is the top.
int32_t ClampConnectTimeout(int32_t milliseconds);  // 5000..30000
int32_t ClampSecondTimeout(int32_t milliseconds);   // 5000..120000

// MSG_RESOLVE_HOST_REQUEST, master -> comm pool; answered by MSG_RESOLVE_HOST_RESPONSE to replyThread.
struct ZnResolveHostRequest {
    uint32_t masterConnectionId = 0;
    std::u16string hostName;
    int32_t hostPort = 0;
    int32_t addressFamily = 0;
    uint32_t replyThread = 0;
};
std::unique_ptr<CZnParamMessage> BuildResolveHostRequest(const ZnResolveHostRequest& request);
bool ReadResolveHostRequest(const CZnParamMessage& body, ZnResolveHostRequest& out, int32_t* missingKey = nullptr);

// MSG_RESOLVE_HOST_RESPONSE: the request's body with the outcome added.
struct ZnResolveHostResponse {
    ZnResolveHostRequest request;
    bool resolved = false;
    std::vector<uint8_t> address;   // when resolved
    int32_t errorCode = 0;          // when not
};
void AddResolveHostResult(CZnParamMessage& request, bool resolved, const std::vector<uint8_t>& address,
                          int32_t errorCode);
bool ReadResolveHostResponse(const CZnParamMessage& body, ZnResolveHostResponse& out,
                             int32_t* missingKey = nullptr);

// MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST, master -> comm pool; answered by
// MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE with PARAM_RESOLVE_OK = 1.
struct ZnAcceptPolicy {
    int32_t transport = 0;
    int32_t service = 0;
    int32_t acceptFlag = 0;
    std::u16string serviceName;
    uint32_t masterThread = 0;
};
std::unique_ptr<CZnParamMessage> BuildRegisterAcceptPolicyRequest(const ZnAcceptPolicy& policy);
bool ReadRegisterAcceptPolicyRequest(const CZnParamMessage& body, ZnAcceptPolicy& out,
                                     int32_t* missingKey = nullptr);
void AddRegisterAcceptPolicyResult(CZnParamMessage& request);

// MSG_ACCEPT_TCP_CONNECTION_REQUEST (TCP) and MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST (reliable UDP), comm
// pool -> master.
struct ZnAcceptConnectionRequest {
    int32_t service = 0;
    uint32_t workerConnectionId = 0;
    std::vector<uint8_t> remoteAddress;
    std::vector<uint8_t> localAddress;   // TCP only
};
std::unique_ptr<CZnParamMessage> BuildAcceptConnectionRequest(const ZnAcceptConnectionRequest& request, bool tcp);
bool ReadAcceptConnectionRequest(const CZnParamMessage& body, ZnAcceptConnectionRequest& out,
                                 int32_t* missingKey = nullptr);

// MSG_ACCEPT_TCP_CONNECTION_RESPONSE and MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE, master -> comm pool: 0 with
// the master's connection, or a refusal alone.
struct ZnAcceptConnectionResponse {
    int32_t result = ZN_CONNECTION_RESULT_REFUSED;
    uint32_t masterConnectionId = 0;
    uint32_t masterThread = 0;
    uint32_t flags = 0;
};
std::unique_ptr<CZnParamMessage> BuildAcceptConnectionResponse(const ZnAcceptConnectionResponse& response);
bool ReadAcceptConnectionResponse(const CZnParamMessage& body, ZnAcceptConnectionResponse& out,
                                  int32_t* missingKey = nullptr);

// MSG_CREATE_CONNECTION_REQUEST, master -> comm pool; answered by MSG_CREATE_CONNECTION_RESPONSE with the new
// worker connection.
struct ZnCreateConnectionRequest {
    int32_t connectionKind = 0;
    uint32_t masterConnectionId = 0;
    uint32_t masterThread = 0;
};
std::unique_ptr<CZnParamMessage> BuildCreateConnectionRequest(const ZnCreateConnectionRequest& request);
bool ReadCreateConnectionRequest(const CZnParamMessage& body, ZnCreateConnectionRequest& out,
                                 int32_t* missingKey = nullptr);
struct ZnCreateConnectionResponse {
    ZnCreateConnectionRequest request;
    int32_t result = ZN_CONNECTION_RESULT_FAILED;
    uint32_t workerConnectionId = 0;
    uint32_t workerThread = 0;
};
void AddCreateConnectionResult(CZnParamMessage& request, uint32_t workerConnectionId, uint32_t workerThread);
bool ReadCreateConnectionResponse(const CZnParamMessage& body, ZnCreateConnectionResponse& out,
                                  int32_t* missingKey = nullptr);

// MSG_CONNECT_REQUEST, master -> comm pool; answered by MSG_CONNECT_RESPONSE. The connect time-out is required
// (-1 means the longest); the service only matters for reliable-UDP streams.
struct ZnConnectRequest {
    uint32_t workerConnectionId = 0;
    std::vector<uint8_t> remoteAddress;
    int32_t service = 0;
    int32_t connectTimeout = -1;
    int32_t secondTimeout = 60000;
    uint32_t flags = 0;
};
std::unique_ptr<CZnParamMessage> BuildConnectRequest(const ZnConnectRequest& request, bool udpStream);
bool ReadConnectRequest(const CZnParamMessage& body, ZnConnectRequest& out, int32_t* missingKey = nullptr);

// MSG_CONNECT_RESPONSE, comm pool -> master; addresses only on success.
struct ZnConnectResponse {
    uint32_t workerConnectionId = 0;
    uint32_t masterConnectionId = 0;
    int32_t result = ZN_CONNECTION_RESULT_FAILED;
    std::vector<uint8_t> localAddress;
    std::vector<uint8_t> remoteAddress;
};
std::unique_ptr<CZnParamMessage> BuildConnectResponse(const ZnConnectResponse& response);
bool ReadConnectResponse(const CZnParamMessage& body, ZnConnectResponse& out, int32_t* missingKey = nullptr);

// MSG_DISCONNECT_REQUEST and MSG_STOP_CONNECTION_REQUEST (and MSG_SET_CONNECTION_PARAMETERS_REQUEST with its
// flags), master -> comm pool: one worker connection.
std::unique_ptr<CZnParamMessage> BuildWorkerConnectionRequest(uint32_t workerConnectionId);
bool ReadWorkerConnectionId(const CZnParamMessage& body, uint32_t& workerConnectionId,
                            int32_t* missingKey = nullptr);
std::unique_ptr<CZnParamMessage> BuildSetConnectionParametersRequest(uint32_t workerConnectionId, uint32_t flags);

// MSG_DISCONNECT_RESPONSE and MSG_STOP_CONNECTION_RESPONSE: the request's body with the master's connection and
// the result.
void AddWorkerConnectionResult(CZnParamMessage& request, uint32_t masterConnectionId, int32_t result);
// MSG_DISCONNECT_REQUEST from the comm pool: the peer went away. Also reads MSG_DISCONNECT_RESPONSE and
// MSG_STOP_CONNECTION_RESPONSE.
std::unique_ptr<CZnParamMessage> BuildMasterConnectionNotify(uint32_t masterConnectionId);
bool ReadMasterConnectionId(const CZnParamMessage& body, uint32_t& masterConnectionId,
                            int32_t* missingKey = nullptr);
// The result of MSG_CONNECT_RESPONSE, MSG_DISCONNECT_RESPONSE and MSG_STOP_CONNECTION_RESPONSE; a missing
// result reads as a failure.
int32_t ReadConnectionResult(const CZnParamMessage& body);

// MSG_SEND_TCP_BUFFER_REQUEST (TCP) and MSG_SEND_UDP_STREAM_BUFFER_REQUEST (reliable UDP), master -> comm pool.
// Null for an empty payload: such a message is never sent.
std::unique_ptr<CZnParamMessageWithBuffer> BuildSendBufferRequest(uint32_t workerConnectionId, uint32_t flags,
                                                                 const uint8_t* data, int32_t length);
// MSG_RECEIVE_TCP_BUFFER_REQUEST (TCP) and MSG_RECEIVE_UDP_STREAM_BUFFER_REQUEST (reliable UDP), comm pool ->
// master.
std::unique_ptr<CZnParamMessageWithBuffer> BuildReceiveBufferRequest(uint32_t masterConnectionId,
                                                                    const uint8_t* data, int32_t length);

// MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST with a reply window or thread; MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE
// with 0 and the base URL, or 1.
std::unique_ptr<CZnParamMessage> BuildRetrieveUnicastTransportRequest(uint32_t replyWindow, uint32_t replyThread);
void AddRetrieveUnicastTransportResult(CZnParamMessage& request, const std::u16string* baseUrl);

// Parks a body and posts it to a thread; on failure the body is freed here.
bool PostProtocolMessage(uint32_t threadId, uint32_t messageId, std::unique_ptr<CZnParamMessage> body);
// Takes a posted body out by its handle; null for a handle that parks nothing.
std::unique_ptr<CZnParamMessage> TakeProtocolMessage(uintptr_t handle);
