/*
 * Checks the bodies that master and worker threads exchange about connections, by building each
 * one and reading it back. A Build function writes a struct into a keyed message, an Add function
 * appends the result to that same message, and a Read function fills a struct or reports the key
 * it misses. The request therefore travels back inside its own answer. Further tests cover
 * payloads beside the keys, timeout clamping, and what happens to handles and threads that do not
 * exist.
 */
#include "net/ZnConnectionProtocol.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"

namespace {

// The two addresses differ, so a builder or reader that swaps remote and local fails the
// comparisons.
const std::vector<uint8_t> kRemote = {2, 0, 0x1F, 0x90, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kLocal = {2, 0, 0xC3, 0x50, 127, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(ZnConnectionProtocol, ResolveHostRoundTrip) {
    ZnResolveHostRequest request{17, u"media.example", 8080, 2, 4242};
    auto body = BuildResolveHostRequest(request);
    ZnResolveHostRequest read;
    ASSERT_TRUE(ReadResolveHostRequest(*body, read));
    EXPECT_EQ(read.masterConnectionId, 17u);
    EXPECT_EQ(read.hostName, u"media.example");
    EXPECT_EQ(read.hostPort, 8080);
    EXPECT_EQ(read.addressFamily, 2);
    EXPECT_EQ(read.replyThread, 4242u);

    // The result goes into the request body itself, which is why the answer read below still
    // yields the host name that was asked for.
    AddResolveHostResult(*body, true, kRemote, 0);
    ZnResolveHostResponse answer;
    ASSERT_TRUE(ReadResolveHostResponse(*body, answer));
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.address, kRemote);
    EXPECT_EQ(answer.request.hostName, u"media.example");

    // The failure needs a fresh body: the first one already holds an address, and the check below
    // wants that key absent.
    auto failed = BuildResolveHostRequest(request);
    AddResolveHostResult(*failed, false, {}, 11001);
    ZnResolveHostResponse failure;
    // The reader returns true for a failed lookup too. Its return value says whether the body
    // could be read; the outcome is in resolved and errorCode.
    ASSERT_TRUE(ReadResolveHostResponse(*failed, failure));
    EXPECT_FALSE(failure.resolved);
    EXPECT_EQ(failure.errorCode, 11001);
    EXPECT_FALSE(failed->HasParam(PARAM_SOCKET_ADDRESS));
}

TEST(ZnConnectionProtocol, CreateAndConnectConversation) {
    auto create = BuildCreateConnectionRequest({ZN_CONNECTION_KIND_UDP_STREAM, 33, 700});
    ZnCreateConnectionRequest createRead;
    ASSERT_TRUE(ReadCreateConnectionRequest(*create, createRead));
    EXPECT_EQ(createRead.connectionKind, 3);
    // The worker's id and thread are added to the create request, so the reader can hand back the
    // master id 33 together with worker id 91 and thread 800.
    AddCreateConnectionResult(*create, 91, 800);
    ZnCreateConnectionResponse created;
    ASSERT_TRUE(ReadCreateConnectionResponse(*create, created));
    EXPECT_EQ(created.result, 0);
    EXPECT_EQ(created.workerConnectionId, 91u);
    EXPECT_EQ(created.workerThread, 800u);
    EXPECT_EQ(created.request.masterConnectionId, 33u);

    // The timeouts must come back as written: -1 is still -1 after reading, so clamping is a
    // separate step that the reader does not perform.
    ZnConnectRequest connect{91, kRemote, 7, -1, 90000, ZN_CONNECTION_FLAG_SCRAMBLE};
    auto connectBody = BuildConnectRequest(connect, true);
    ZnConnectRequest connectRead;
    ASSERT_TRUE(ReadConnectRequest(*connectBody, connectRead));
    EXPECT_EQ(connectRead.workerConnectionId, 91u);
    EXPECT_EQ(connectRead.remoteAddress, kRemote);
    EXPECT_EQ(connectRead.service, 7);
    EXPECT_EQ(connectRead.connectTimeout, -1);
    EXPECT_EQ(connectRead.secondTimeout, 90000);
    EXPECT_EQ(connectRead.flags, 1u);
    // The second argument decides whether the service is written at all. With false the key is
    // absent, even though the struct holds service 7.
    EXPECT_FALSE(BuildConnectRequest(connect, false)->HasParam(PARAM_POLICY_SERVICE));

    auto ok = BuildConnectResponse({91, 33, 0, kLocal, kRemote});
    ZnConnectResponse okRead;
    ASSERT_TRUE(ReadConnectResponse(*ok, okRead));
    EXPECT_EQ(okRead.localAddress, kLocal);
    EXPECT_EQ(okRead.remoteAddress, kRemote);
    // Both addresses are passed in again, but with a result other than 0 the local address is
    // dropped from the body.
    auto refused = BuildConnectResponse({91, 33, ZN_CONNECTION_RESULT_REFUSED_DESTINATION, kLocal, kRemote});
    EXPECT_FALSE(refused->HasParam(PARAM_LOCAL_ADDRESS));
    EXPECT_EQ(ReadConnectionResult(*refused), 39);
}

TEST(ZnConnectionProtocol, AcceptExchange) {
    auto tcp = BuildAcceptConnectionRequest({4, 55, kRemote, kLocal}, true);
    ZnAcceptConnectionRequest read;
    ASSERT_TRUE(ReadAcceptConnectionRequest(*tcp, read));
    EXPECT_EQ(read.service, 4);
    EXPECT_EQ(read.workerConnectionId, 55u);
    EXPECT_EQ(read.remoteAddress, kRemote);
    EXPECT_EQ(read.localAddress, kLocal);
    // With false as second argument the local address given in the struct is not written.
    EXPECT_FALSE(BuildAcceptConnectionRequest({4, 55, kRemote, kLocal}, false)->HasParam(PARAM_LOCAL_ADDRESS));

    auto accepted = BuildAcceptConnectionResponse({0, 12, 700, 1});
    ZnAcceptConnectionResponse answer;
    ASSERT_TRUE(ReadAcceptConnectionResponse(*accepted, answer));
    EXPECT_EQ(answer.masterConnectionId, 12u);
    EXPECT_EQ(answer.masterThread, 700u);
    EXPECT_EQ(answer.flags, 1u);

    // A refusal travels alone and reads without the master's keys.
    auto refused = BuildAcceptConnectionResponse({ZN_CONNECTION_RESULT_REFUSED, 12, 700, 1});
    // Of the four values passed in, only the result is stored; master id 12, thread 700 and the
    // flags are left out. The reader must therefore look at the result before it demands the
    // master's keys.
    EXPECT_EQ(refused->GetCount(), 1);
    ZnAcceptConnectionResponse refusal;
    ASSERT_TRUE(ReadAcceptConnectionResponse(*refused, refusal));
    EXPECT_EQ(refusal.result, 16);
}

TEST(ZnConnectionProtocol, PolicyCloseAndTransportMessages) {
    auto policy = BuildRegisterAcceptPolicyRequest({2, 19, 1, u"XCVR", 700});
    ZnAcceptPolicy read;
    ASSERT_TRUE(ReadRegisterAcceptPolicyRequest(*policy, read));
    EXPECT_EQ(read.serviceName, u"XCVR");
    EXPECT_EQ(read.acceptFlag, 1);
    AddRegisterAcceptPolicyResult(*policy);
    EXPECT_EQ(policy->GetParamUInt(PARAM_RESOLVE_OK), 1u);

    auto stop = BuildWorkerConnectionRequest(91);
    uint32_t worker = 0;
    ASSERT_TRUE(ReadWorkerConnectionId(*stop, worker));
    EXPECT_EQ(worker, 91u);
    // The request carried only the worker id. The answer adds the master id and the result to it,
    // so both sides can find their own connection in one body.
    AddWorkerConnectionResult(*stop, 33, 0);
    uint32_t master = 0;
    ASSERT_TRUE(ReadMasterConnectionId(*stop, master));
    EXPECT_EQ(master, 33u);
    EXPECT_EQ(ReadConnectionResult(*stop), 0);
    // A notify built from a master id alone reads as failed, not as 0, so a body without a stated
    // result cannot pass for success.
    EXPECT_EQ(ReadConnectionResult(*BuildMasterConnectionNotify(33)), ZN_CONNECTION_RESULT_FAILED);

    EXPECT_EQ(BuildSetConnectionParametersRequest(91, 2)->GetParamUInt(PARAM_FLAGS), 2u);

    auto unicast = BuildRetrieveUnicastTransportRequest(0, 900);
    // Built from 0 and 900, the request has no reply window key.
    EXPECT_FALSE(unicast->HasParam(PARAM_REPLY_WINDOW));
    const std::u16string url = u"http://127.0.0.1:8902";
    AddRetrieveUnicastTransportResult(*unicast, &url);
    EXPECT_EQ(unicast->GetParamUInt(PARAM_RESULT_CODE), 0u);
    EXPECT_EQ(unicast->GetParamString(PARAM_TRANSPORT_BASE_URL), url);
    auto none = BuildRetrieveUnicastTransportRequest(5, 0);
    // A null URL pointer is how the caller says there is no transport: the result becomes 1 and
    // the URL key stays absent, so a receiver should check the result before it asks for the URL.
    AddRetrieveUnicastTransportResult(*none, nullptr);
    EXPECT_EQ(none->GetParamUInt(PARAM_RESULT_CODE), 1u);
    EXPECT_FALSE(none->HasParam(PARAM_TRANSPORT_BASE_URL));
}

TEST(ZnConnectionProtocol, PayloadTravelsBesideTheKeysAndEmptySendsAreNotBuilt) {
    const uint8_t payload[] = {9, 8, 7};
    auto send = BuildSendBufferRequest(91, 3, payload, 3);
    ASSERT_TRUE(send);
    EXPECT_EQ(send->GetBuffer().GetUnreadCount(), 3);
    EXPECT_EQ(send->GetParamUInt(PARAM_FLAGS), 3u);
    // A length of zero and a null pointer both give a null body instead of an empty message, so
    // callers have to check the pointer before they post it.
    EXPECT_EQ(BuildSendBufferRequest(91, 0, payload, 0), nullptr);
    EXPECT_EQ(BuildSendBufferRequest(91, 0, nullptr, 3), nullptr);
    auto receive = BuildReceiveBufferRequest(33, payload, 3);
    EXPECT_EQ(receive->GetParamUInt(PARAM_MASTER_CONNECTION_ID), 33u);
    EXPECT_EQ(receive->GetBuffer().GetReadPointer()[2], 7);
}

// Both clamps share the lower bound 5000; the upper bound is 30000 for connect and 120000 for the
// second timeout. Compared as unsigned, -1 is the largest 32-bit value and lands on the upper
// bound, while 0 lands on the lower one. 60000 is cut to 30000 for connect but passes unchanged as
// a second timeout.
TEST(ZnConnectionProtocol, TimeoutsClampAsUnsigned) {
    const struct {
        int32_t in, connect, second;
    } cases[] = {{-1, 30000, 120000}, {0, 5000, 5000}, {4999, 5000, 5000}, {20000, 20000, 20000},
                 {60000, 30000, 60000}, {200000, 30000, 120000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ClampConnectTimeout(c.in), c.connect);
        EXPECT_EQ(ClampSecondTimeout(c.in), c.second);
    }
}

// A reader that must reject a body without a required key and name that key.
struct MissingKeyCase {
    const char* name;
    // Must write every key listed below, optional ones included. If an optional key is absent from
    // the start, removing it changes nothing and its check proves nothing.
    std::function<std::unique_ptr<CZnParamMessage>()> build;
    // Fills the second argument with the key that was missing; the pointer may be null when the
    // caller does not want it.
    std::function<bool(const CZnParamMessage&, int32_t*)> read;
    std::vector<int32_t> requiredKeys;
    std::vector<int32_t> optionalKeys;
};

// Copies a body without one key.
std::unique_ptr<CZnParamMessage> Without(const CZnParamMessage& body, int32_t key) {
    // The source stays untouched, so one complete body serves for every key in turn. Only keyed
    // values are copied, not a payload buffer.
    auto copy = std::make_unique<CZnParamMessage>();
    for (int32_t i = 0; i < body.GetCount(); ++i)
        if (body.GetKeyAt(i) != key)
            copy->SetParam(body.GetKeyAt(i), body.GetValueAt(i));
    return copy;
}

// Each case first proves that the complete body reads, so a later rejection can only come from the
// one key taken out. Removing a required key must fail and name it; removing an optional key must
// still succeed.
TEST(ZnConnectionProtocol, ReadersRejectMissingRequiredKeysAndNameThem) {
    const MissingKeyCase cases[] = {
        {"connect", [] { return BuildConnectRequest({91, kRemote, 7, -1, 60000, 1}, true); },
         [](const CZnParamMessage& b, int32_t* k) { ZnConnectRequest r; return ReadConnectRequest(b, r, k); },
         {PARAM_WORKER_CONNECTION_ID, PARAM_SOCKET_ADDRESS, PARAM_CONNECT_TIMEOUT},
         {PARAM_POLICY_SERVICE, PARAM_SECOND_TIMEOUT, PARAM_FLAGS}},
        {"create", [] { return BuildCreateConnectionRequest({1, 33, 700}); },
         [](const CZnParamMessage& b, int32_t* k) {
             ZnCreateConnectionRequest r;
             return ReadCreateConnectionRequest(b, r, k);
         },
         {PARAM_CONNECTION_KIND, PARAM_MASTER_CONNECTION_ID, PARAM_MASTER_THREAD}, {}},
        {"resolve", [] { return BuildResolveHostRequest({17, u"h", 80, 2, 4242}); },
         [](const CZnParamMessage& b, int32_t* k) { ZnResolveHostRequest r; return ReadResolveHostRequest(b, r, k); },
         {PARAM_MASTER_CONNECTION_ID, PARAM_HOST_NAME, PARAM_HOST_PORT, PARAM_REPLY_THREAD_MASTER},
         {PARAM_ADDRESS_FAMILY_HINT}},
        {"accept", [] { return BuildAcceptConnectionRequest({4, 55, kRemote, kLocal}, true); },
         [](const CZnParamMessage& b, int32_t* k) {
             // The body is built with true so that the local address is present and its removal is
             // a real test.
             ZnAcceptConnectionRequest r;
             return ReadAcceptConnectionRequest(b, r, k);
         },
         {PARAM_SERVICE, PARAM_WORKER_CONNECTION_ID, PARAM_SOCKET_ADDRESS}, {PARAM_LOCAL_ADDRESS}},
        {"accept answer", [] { return BuildAcceptConnectionResponse({0, 12, 700, 1}); },
         [](const CZnParamMessage& b, int32_t* k) {
             // The case uses result 0 on purpose: the master id and thread are required only for
             // an acceptance, since a refusal reads with the result alone.
             ZnAcceptConnectionResponse r;
             return ReadAcceptConnectionResponse(b, r, k);
         },
         {PARAM_RESULT, PARAM_MASTER_CONNECTION_ID, PARAM_MASTER_THREAD}, {PARAM_FLAGS}},
        {"policy", [] { return BuildRegisterAcceptPolicyRequest({1, 3, 0, u"", 700}); },
         [](const CZnParamMessage& b, int32_t* k) { ZnAcceptPolicy r; return ReadRegisterAcceptPolicyRequest(b, r, k); },
         {PARAM_POLICY_TRANSPORT, PARAM_POLICY_SERVICE, PARAM_MASTER_THREAD},
         {PARAM_POLICY_FLAG, PARAM_POLICY_SERVICE_NAME}},
        {"connect answer", [] { return BuildConnectResponse({91, 33, 0, kLocal, kRemote}); },
         [](const CZnParamMessage& b, int32_t* k) { ZnConnectResponse r; return ReadConnectResponse(b, r, k); },
         {PARAM_MASTER_CONNECTION_ID, PARAM_RESULT}, {PARAM_WORKER_CONNECTION_ID, PARAM_LOCAL_ADDRESS}},
        {"worker id", [] { return BuildWorkerConnectionRequest(91); },
         [](const CZnParamMessage& b, int32_t* k) { uint32_t id = 0; return ReadWorkerConnectionId(b, id, k); },
         {PARAM_WORKER_CONNECTION_ID}, {}},
        {"master id", [] { return BuildMasterConnectionNotify(33); },
         [](const CZnParamMessage& b, int32_t* k) { uint32_t id = 0; return ReadMasterConnectionId(b, id, k); },
         {PARAM_MASTER_CONNECTION_ID}, {}},
    };
    for (const MissingKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = c.build();
        int32_t missing = -1;
        ASSERT_TRUE(c.read(*whole, &missing));
        // A successful read leaves the output alone, so -1 still stands for no missing key.
        EXPECT_EQ(missing, -1);
        for (int32_t key : c.requiredKeys) {
            SCOPED_TRACE(key);
            // Reset for each key, otherwise the name left by the previous round could hide a
            // reader that reports nothing.
            missing = -1;
            EXPECT_FALSE(c.read(*Without(*whole, key), &missing));
            EXPECT_EQ(missing, key);
        }
        for (int32_t key : c.optionalKeys) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(c.read(*Without(*whole, key), nullptr));
        }
    }
}

TEST(ZnConnectionProtocol, UnknownHandleTakesNothing) {
    // Handle 0 and a handle that was not handed out here both give null, so a stray message yields
    // no body.
    EXPECT_EQ(TakeProtocolMessage(0), nullptr);
    EXPECT_EQ(TakeProtocolMessage(0x7FFFFFF0), nullptr);
    // Posting to a thread that does not exist frees the body and reports it.
    const size_t parked = GetMessageObjectTable().ParkedCount();
    EXPECT_FALSE(PostProtocolMessage(0xFFFFFFF0u, 4154, BuildWorkerConnectionRequest(1)));
    // The count is compared with the one taken before the post, not with zero, so bodies parked
    // earlier do not disturb the check.
    EXPECT_EQ(GetMessageObjectTable().ParkedCount(), parked);
}

} // namespace
