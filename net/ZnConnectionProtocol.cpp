/*
 * Converts between plain records and keyed message bodies, and passes those bodies from one thread
 * to another. A sender fills a record, lets a Build function write its keys and gives the body to
 * PostProtocolMessage, which parks it in a shared table and posts only its handle. The receiving
 * thread redeems the handle with TakeProtocolMessage and runs the matching Read function, most of
 * which go through KeyReader. The Add functions write an outcome into a request's body, so the
 * readers of such answers can read the request's keys again before the outcome.
 */
#include "net/ZnConnectionProtocol.h"

#include <algorithm>

#include "core/ZnBaseThread.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"

namespace {

// Reads keys of one body and remembers the first required key that is missing.
class KeyReader {
public:
    // Body and missingKey are held by reference and pointer, so both must outlive the reader.
    // missingKey may be null, and it stays untouched as long as no required key is missing.
    KeyReader(const CZnParamMessage& body, int32_t* missingKey) : m_body(body), m_missingKey(missingKey) {}

    // Tells the typed getters whether there is a value to fetch. When it returns false they leave
    // the output alone, so an absent optional key keeps whatever the record held before, normally
    // its default.
    bool Present(int32_t key, bool required) {
        if (m_body.HasParam(key))
            return true;
        // m_ok also serves as the latch for the first miss: if two required keys are absent, the
        // second finds it false already and does not overwrite the reported key.
        if (required && m_ok) {
            m_ok = false;
            if (m_missingKey)
                *m_missingKey = key;
        }
        return false;
    }
    // Signed values come through the unsigned getter and are cast back, so 0xFFFFFFFF reads as -1.
    void Int(int32_t key, int32_t& out, bool required = true) {
        if (Present(key, required))
            out = static_cast<int32_t>(m_body.GetParamUInt(key));
    }
    void UInt(int32_t key, uint32_t& out, bool required = true) {
        if (Present(key, required))
            out = m_body.GetParamUInt(key);
    }
    void Text(int32_t key, std::u16string& out, bool required = true) {
        if (Present(key, required))
            out = m_body.GetParamString(key);
    }
    // Copies the unread part of the stored buffer and replaces the old contents of out, so the
    // record does not depend on the body's lifetime. A key that is present with no bytes gives an
    // empty vector and does not count as missing.
    void Bytes(int32_t key, std::vector<uint8_t>& out, bool required = true) {
        if (!Present(key, required))
            return;
        const ZnByteBuffer& bytes = m_body.GetParamBinary(key);
        const uint8_t* data = bytes.GetReadPointer();
        out.assign(data, data + bytes.GetUnreadCount());
    }
    bool Ok() const { return m_ok; }

private:
    const CZnParamMessage& m_body;
    int32_t* m_missingKey;
    bool m_ok = true;
};

void SetBytes(CZnParamMessage& body, int32_t key, const std::vector<uint8_t>& bytes) {
    body.SetParamBinary(key, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// A negative value becomes at least 2147483648 as unsigned and so lands on high, while 0 lands on
// low. With bounds 5000 and 30000, 0 gives 5000, 12000 stays, and -2 gives 30000.
int32_t ClampUnsigned(int32_t value, uint32_t low, uint32_t high) {
    return static_cast<int32_t>(std::clamp(static_cast<uint32_t>(value), low, high));
}

// Leaves the buffer empty for a length of zero or less and does not touch data then, so data may
// be null in that case. The caller still has to add the keys.
std::unique_ptr<CZnParamMessageWithBuffer> BuildWithPayload(const uint8_t* data, int32_t length) {
    auto body = std::make_unique<CZnParamMessageWithBuffer>();
    if (length > 0)
        body->GetBuffer().WriteBytes(data, length);
    return body;
}

} // namespace

int32_t ClampConnectTimeout(int32_t milliseconds) { return ClampUnsigned(milliseconds, 5000, 30000); }

int32_t ClampSecondTimeout(int32_t milliseconds) { return ClampUnsigned(milliseconds, 5000, 120000); }

std::unique_ptr<CZnParamMessage> BuildResolveHostRequest(const ZnResolveHostRequest& request) {
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamUInt(PARAM_MASTER_CONNECTION_ID, request.masterConnectionId);
    body->SetParamString(PARAM_HOST_NAME, request.hostName);
    body->SetParamInt(PARAM_HOST_PORT, request.hostPort);
    body->SetParamInt(PARAM_ADDRESS_FAMILY_HINT, request.addressFamily);
    body->SetParamUInt(PARAM_REPLY_THREAD_MASTER, request.replyThread);
    return body;
}

// Reading goes on after a missing key, so out may be partly filled when this returns false and
// should not be used then. The address family is optional and keeps its earlier value.
bool ReadResolveHostRequest(const CZnParamMessage& body, ZnResolveHostRequest& out, int32_t* missingKey) {
    KeyReader reader(body, missingKey);
    reader.UInt(PARAM_MASTER_CONNECTION_ID, out.masterConnectionId);
    reader.Text(PARAM_HOST_NAME, out.hostName);
    reader.Int(PARAM_HOST_PORT, out.hostPort);
    reader.Int(PARAM_ADDRESS_FAMILY_HINT, out.addressFamily, false);
    reader.UInt(PARAM_REPLY_THREAD_MASTER, out.replyThread);
    return reader.Ok();
}

// Writes either the address or the error code, never both; the other argument is ignored.
void AddResolveHostResult(CZnParamMessage& request, bool resolved, const std::vector<uint8_t>& address,
                          int32_t errorCode) {
    request.SetParamInt(PARAM_RESOLVE_OK, resolved ? 1 : 0);
    if (resolved)
        SetBytes(request, PARAM_SOCKET_ADDRESS, address);
    else
        request.SetParamInt(PARAM_RESULT_CODE, errorCode);
}

// Reads the request's keys first and stops there if one is missing, leaving the outcome fields of
// out as they were.
bool ReadResolveHostResponse(const CZnParamMessage& body, ZnResolveHostResponse& out, int32_t* missingKey) {
    if (!ReadResolveHostRequest(body, out.request, missingKey))
        return false;
    // A second reader can share missingKey, because the first pass succeeded and so wrote nothing
    // to it.
    KeyReader reader(body, missingKey);
    int32_t ok = 0;
    reader.Int(PARAM_RESOLVE_OK, ok);
    // Only exactly 1 counts as resolved. If the key is missing, ok stays 0 and the code takes the
    // unresolved branch, but the reader has already recorded the failure.
    out.resolved = ok == 1;
    // A resolved answer without an address is rejected, while an unresolved one without an error
    // code is still accepted.
    if (out.resolved)
        reader.Bytes(PARAM_SOCKET_ADDRESS, out.address);
    else
        reader.Int(PARAM_RESULT_CODE, out.errorCode, false);
    return reader.Ok();
}

std::unique_ptr<CZnParamMessage> BuildRegisterAcceptPolicyRequest(const ZnAcceptPolicy& policy) {
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamInt(PARAM_POLICY_TRANSPORT, policy.transport);
    body->SetParamInt(PARAM_POLICY_SERVICE, policy.service);
    body->SetParamInt(PARAM_POLICY_FLAG, policy.acceptFlag);
    body->SetParamString(PARAM_POLICY_SERVICE_NAME, policy.serviceName);
    body->SetParamUInt(PARAM_MASTER_THREAD, policy.masterThread);
    return body;
}

// The flag and the service name may be absent; transport, service and the master's thread may not.
bool ReadRegisterAcceptPolicyRequest(const CZnParamMessage& body, ZnAcceptPolicy& out, int32_t* missingKey) {
    KeyReader reader(body, missingKey);
    reader.Int(PARAM_POLICY_TRANSPORT, out.transport);
    reader.Int(PARAM_POLICY_SERVICE, out.service);
    reader.Int(PARAM_POLICY_FLAG, out.acceptFlag, false);
    reader.Text(PARAM_POLICY_SERVICE_NAME, out.serviceName, false);
    reader.UInt(PARAM_MASTER_THREAD, out.masterThread);
    return reader.Ok();
}

void AddRegisterAcceptPolicyResult(CZnParamMessage& request) { request.SetParamInt(PARAM_RESOLVE_OK, 1); }

std::unique_ptr<CZnParamMessage> BuildAcceptConnectionRequest(const ZnAcceptConnectionRequest& request, bool tcp) {
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamInt(PARAM_SERVICE, request.service);
    body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, request.workerConnectionId);
    // For reliable UDP the key is left out altogether rather than written with no bytes.
    if (tcp)
        SetBytes(*body, PARAM_LOCAL_ADDRESS, request.localAddress);
    SetBytes(*body, PARAM_SOCKET_ADDRESS, request.remoteAddress);
    return body;
}

bool ReadAcceptConnectionRequest(const CZnParamMessage& body, ZnAcceptConnectionRequest& out, int32_t* missingKey) {
    KeyReader reader(body, missingKey);
    reader.Int(PARAM_SERVICE, out.service);
    reader.UInt(PARAM_WORKER_CONNECTION_ID, out.workerConnectionId);
    reader.Bytes(PARAM_SOCKET_ADDRESS, out.remoteAddress);
    // The body does not say which transport it belongs to, so a missing local address cannot be
    // treated as an error here.
    reader.Bytes(PARAM_LOCAL_ADDRESS, out.localAddress, false);
    return reader.Ok();
}

std::unique_ptr<CZnParamMessage> BuildAcceptConnectionResponse(const ZnAcceptConnectionResponse& response) {
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamInt(PARAM_RESULT, response.result);
    // The connection keys are written only on success, and the reader asks for them under the same
    // condition; the two checks must stay in step.
    if (response.result == ZN_CONNECTION_RESULT_SUCCESS) {
        body->SetParamUInt(PARAM_MASTER_CONNECTION_ID, response.masterConnectionId);
        body->SetParamUInt(PARAM_MASTER_THREAD, response.masterThread);
        body->SetParamUInt(PARAM_FLAGS, response.flags);
    }
    return body;
}

bool ReadAcceptConnectionResponse(const CZnParamMessage& body, ZnAcceptConnectionResponse& out,
                                  int32_t* missingKey) {
    KeyReader reader(body, missingKey);
    reader.Int(PARAM_RESULT, out.result);
    // If the result key was missing, out.result is still the caller's old value and says nothing
    // about this message, so Ok() is tested before it.
    if (reader.Ok() && out.result == ZN_CONNECTION_RESULT_SUCCESS) {
        reader.UInt(PARAM_MASTER_CONNECTION_ID, out.masterConnectionId);
        reader.UInt(PARAM_MASTER_THREAD, out.masterThread);
        reader.UInt(PARAM_FLAGS, out.flags, false);
    }
    return reader.Ok();
}

std::unique_ptr<CZnParamMessage> BuildCreateConnectionRequest(const ZnCreateConnectionRequest& request) {
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamInt(PARAM_CONNECTION_KIND, request.connectionKind);
    body->SetParamUInt(PARAM_MASTER_CONNECTION_ID, request.masterConnectionId);
    body->SetParamUInt(PARAM_MASTER_THREAD, request.masterThread);
    return body;
}

bool ReadCreateConnectionRequest(const CZnParamMessage& body, ZnCreateConnectionRequest& out, int32_t* missingKey) {
    KeyReader reader(body, missingKey);
    reader.Int(PARAM_CONNECTION_KIND, out.connectionKind);
    reader.UInt(PARAM_MASTER_CONNECTION_ID, out.masterConnectionId);
    reader.UInt(PARAM_MASTER_THREAD, out.masterThread);
    return reader.Ok();
}

// Can only report success: there is no parameter for another result.
void AddCreateConnectionResult(CZnParamMessage& request, uint32_t workerConnectionId, uint32_t workerThread) {
    request.SetParamInt(PARAM_RESULT, ZN_CONNECTION_RESULT_SUCCESS);
    request.SetParamUInt(PARAM_WORKER_CONNECTION_ID, workerConnectionId);
    request.SetParamUInt(PARAM_WORKER_THREAD, workerThread);
}

// Needs the request's three keys as well as the outcome. The worker's connection and thread are
// required whatever the result is, unlike the accept answer, where they depend on success.
bool ReadCreateConnectionResponse(const CZnParamMessage& body, ZnCreateConnectionResponse& out,
                                  int32_t* missingKey) {
    if (!ReadCreateConnectionRequest(body, out.request, missingKey))
        return false;
    KeyReader reader(body, missingKey);
    reader.Int(PARAM_RESULT, out.result);
    reader.UInt(PARAM_WORKER_CONNECTION_ID, out.workerConnectionId);
    reader.UInt(PARAM_WORKER_THREAD, out.workerThread);
    return reader.Ok();
}

// Time-outs are written as given; the clamp functions are not applied here or in the reader.
std::unique_ptr<CZnParamMessage> BuildConnectRequest(const ZnConnectRequest& request, bool udpStream) {
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, request.workerConnectionId);
    SetBytes(*body, PARAM_SOCKET_ADDRESS, request.remoteAddress);
    if (udpStream)
        body->SetParamInt(PARAM_POLICY_SERVICE, request.service);
    body->SetParamInt(PARAM_CONNECT_TIMEOUT, request.connectTimeout);
    body->SetParamInt(PARAM_SECOND_TIMEOUT, request.secondTimeout);
    body->SetParamUInt(PARAM_FLAGS, request.flags);
    return body;
}

// With a fresh record, a body without the second time-out yields 60000 and one without flags
// yields 0. A missing connect time-out makes the read fail, even though the record has a default
// for it.
bool ReadConnectRequest(const CZnParamMessage& body, ZnConnectRequest& out, int32_t* missingKey) {
    KeyReader reader(body, missingKey);
    reader.UInt(PARAM_WORKER_CONNECTION_ID, out.workerConnectionId);
    reader.Bytes(PARAM_SOCKET_ADDRESS, out.remoteAddress);
    reader.Int(PARAM_POLICY_SERVICE, out.service, false);
    reader.Int(PARAM_CONNECT_TIMEOUT, out.connectTimeout);
    reader.Int(PARAM_SECOND_TIMEOUT, out.secondTimeout, false);
    reader.UInt(PARAM_FLAGS, out.flags, false);
    return reader.Ok();
}

std::unique_ptr<CZnParamMessage> BuildConnectResponse(const ZnConnectResponse& response) {
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, response.workerConnectionId);
    body->SetParamUInt(PARAM_MASTER_CONNECTION_ID, response.masterConnectionId);
    body->SetParamInt(PARAM_RESULT, response.result);
    if (response.result == ZN_CONNECTION_RESULT_SUCCESS) {
        SetBytes(*body, PARAM_LOCAL_ADDRESS, response.localAddress);
        SetBytes(*body, PARAM_SOCKET_ADDRESS, response.remoteAddress);
    }
    return body;
}

// The master's connection and the result are enough. The worker's connection is optional, and so
// are both addresses even on success, so a caller must be ready for empty address vectors.
bool ReadConnectResponse(const CZnParamMessage& body, ZnConnectResponse& out, int32_t* missingKey) {
    KeyReader reader(body, missingKey);
    reader.UInt(PARAM_WORKER_CONNECTION_ID, out.workerConnectionId, false);
    reader.UInt(PARAM_MASTER_CONNECTION_ID, out.masterConnectionId);
    reader.Int(PARAM_RESULT, out.result);
    if (reader.Ok() && out.result == ZN_CONNECTION_RESULT_SUCCESS) {
        reader.Bytes(PARAM_LOCAL_ADDRESS, out.localAddress, false);
        reader.Bytes(PARAM_SOCKET_ADDRESS, out.remoteAddress, false);
    }
    return reader.Ok();
}

std::unique_ptr<CZnParamMessage> BuildWorkerConnectionRequest(uint32_t workerConnectionId) {
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, workerConnectionId);
    return body;
}

bool ReadWorkerConnectionId(const CZnParamMessage& body, uint32_t& workerConnectionId, int32_t* missingKey) {
    KeyReader reader(body, missingKey);
    reader.UInt(PARAM_WORKER_CONNECTION_ID, workerConnectionId);
    return reader.Ok();
}

// Extends the plain worker connection body with flags, so ReadWorkerConnectionId can read it too.
std::unique_ptr<CZnParamMessage> BuildSetConnectionParametersRequest(uint32_t workerConnectionId, uint32_t flags) {
    auto body = BuildWorkerConnectionRequest(workerConnectionId);
    body->SetParamUInt(PARAM_FLAGS, flags);
    return body;
}

void AddWorkerConnectionResult(CZnParamMessage& request, uint32_t masterConnectionId, int32_t result) {
    request.SetParamUInt(PARAM_MASTER_CONNECTION_ID, masterConnectionId);
    request.SetParamInt(PARAM_RESULT, result);
}

std::unique_ptr<CZnParamMessage> BuildMasterConnectionNotify(uint32_t masterConnectionId) {
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamUInt(PARAM_MASTER_CONNECTION_ID, masterConnectionId);
    return body;
}

// Looks at one key and ignores the rest, which is why the same reader serves both a notification
// and an answer with more keys.
bool ReadMasterConnectionId(const CZnParamMessage& body, uint32_t& masterConnectionId, int32_t* missingKey) {
    KeyReader reader(body, missingKey);
    reader.UInt(PARAM_MASTER_CONNECTION_ID, masterConnectionId);
    return reader.Ok();
}

// Has no separate way to report a missing key: a body without a result and a body holding 1 give
// the same return value.
int32_t ReadConnectionResult(const CZnParamMessage& body) {
    if (!body.HasParam(PARAM_RESULT))
        return ZN_CONNECTION_RESULT_FAILED;
    return static_cast<int32_t>(body.GetParamUInt(PARAM_RESULT));
}

std::unique_ptr<CZnParamMessageWithBuffer> BuildSendBufferRequest(uint32_t workerConnectionId, uint32_t flags,
                                                                 const uint8_t* data, int32_t length) {
    // A null returned here may be handed to PostProtocolMessage, which then posts nothing and
    // returns false.
    if (!data || length <= 0)
        return nullptr;
    auto body = BuildWithPayload(data, length);
    body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, workerConnectionId);
    body->SetParamUInt(PARAM_FLAGS, flags);
    return body;
}

// Unlike the send builder, this returns a body even for a length of zero, with its buffer left
// empty.
std::unique_ptr<CZnParamMessageWithBuffer> BuildReceiveBufferRequest(uint32_t masterConnectionId,
                                                                    const uint8_t* data, int32_t length) {
    auto body = BuildWithPayload(data, length);
    body->SetParamUInt(PARAM_MASTER_CONNECTION_ID, masterConnectionId);
    return body;
}

// Zero means that there is no such reply target, and its key is then absent rather than 0. Both
// targets may be set, or neither.
std::unique_ptr<CZnParamMessage> BuildRetrieveUnicastTransportRequest(uint32_t replyWindow, uint32_t replyThread) {
    auto body = std::make_unique<CZnParamMessage>();
    if (replyWindow != 0)
        body->SetParamUInt(PARAM_REPLY_WINDOW, replyWindow);
    if (replyThread != 0)
        body->SetParamUInt(PARAM_REPLY_THREAD, replyThread);
    return body;
}

// The pointer decides the outcome, not the text: null gives code 1 and no URL key, while a pointer
// to an empty string gives code 0 and an empty URL.
void AddRetrieveUnicastTransportResult(CZnParamMessage& request, const std::u16string* baseUrl) {
    request.SetParamInt(PARAM_RESULT_CODE, baseUrl ? 0 : 1);
    if (baseUrl)
        request.SetParamString(PARAM_TRANSPORT_BASE_URL, *baseUrl);
}

bool PostProtocolMessage(uint32_t threadId, uint32_t messageId, std::unique_ptr<CZnParamMessage> body) {
    if (!body)
        return false;
    CZnMessageObjectTable& table = GetMessageObjectTable();
    // Tagged, so that a receiver that drops the message still frees the body.
    const int32_t handle = table.StoreFor(body.get(), messageId, threadId);
    // No handle was given out, so the unique_ptr still owns the body and frees it on return.
    if (handle <= 0)
        return false;
    // Ownership must be given up before posting. Once the message is posted, the other thread may
    // take and delete the body at any moment, and a pointer still owned here would delete it a
    // second time.
    body.release();
    if (CZnBaseThread::PostToThreadId(threadId, messageId, static_cast<platform::WPARAM>(handle), 0))
        return true;
    // The post failed, so the body is taken out of the table again, and this pointer frees it at
    // the end of the scope.
    std::unique_ptr<CZnParamMessage> back(table.Take(handle));
    return false;
}

std::unique_ptr<CZnParamMessage> TakeProtocolMessage(uintptr_t handle) {
    // The table works with int32_t handles, so larger values are turned away before the cast.
    // Where uintptr_t has 64 bits, 0x100000001 would otherwise shrink to 1 and could take out a
    // body that belongs to another message.
    if (handle == 0 || handle > static_cast<uintptr_t>(INT32_MAX))
        return nullptr;
    try {
        // The caller becomes the owner of the body, which is freed when the returned pointer goes
        // away.
        return std::unique_ptr<CZnParamMessage>(GetMessageObjectTable().Take(static_cast<int32_t>(handle)));
    } catch (CZnSimpleException* e) {
        // The exception is thrown as a pointer, so it has to be deleted here or it would leak.
        // Callers then see a failed lookup as null, just like a handle out of range.
        delete e;
        return nullptr;
    }
}
