/*
 * Negotiates a plain HTTP GET as a small state machine whose position is kept in the connection's
 * negotiate sub-phase. The initial phase moves to 600, where the request is built from the file's
 * current source URL and sent; 601 then hands each pass to ReadSourceFileResponse and returns its
 * result. Failures while requesting go through FailSourceNegotiation as unrecoverable.
 */
#include "transceiver/protocols/ZnHttpGetClient.h"

#include "core/ZnByteBuffer.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/protocols/ZnMmshRequests.h"
#include "transceiver/protocols/ZnSourceNegotiation.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"
#include "transceiver/protocols/ZnSourceFileResponse.h"

namespace {

constexpr int32_t kHttpGetFileRequest = NEGOTIATE_SUB_PHASE_HTTP_FIRST;      // 600
constexpr int32_t kHttpGetFileResponse = NEGOTIATE_SUB_PHASE_HTTP_FIRST + 1; // 601

} // namespace

int32_t CZnHttpGetClient::Negotiate(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT: connection->SetNegotiateSubPhase(kHttpGetFileRequest); return 1;
    case NEGOTIATE_SUB_PHASE_SUCCEEDED: connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED); return 1;
    case kHttpGetFileRequest: return FileRequest(connection);
    // These locals start empty on each pass, so they carry nothing over from one pass to the next.
    case kHttpGetFileResponse: {
        CZnHttpResponse response;
        ZnByteBuffer body;
        bool header = false;
        return ReadSourceFileResponse(connection, response, body, header);
    }
    default: return 0;
    }
}

int32_t CZnHttpGetClient::FileRequest(CZnFtConnection_Stream* connection) {
    CZnFtFile_LiveStream* file = GetSourceFile(connection);
    ZnMmshRequestTarget target;
    // The null test must come first, because building the target dereferences the file.
    if (!file || !ZnMmshRequestTarget::Make(GetCurrentSourceUrl(*file), file->refererUrl, target)) {
        FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, kSourceCodeUnacceptable);
        return 1;
    }
    CZnHttpRequest request;
    BuildHttpGetRequest(request, target);
    if (!m_host.SendHttpRequest(connection, request)) {
        FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, kSourceCodeUnacceptable);
        return 1;
    }
    // The phase advances only once the host has taken the request, so 601 is never entered without
    // one sent. Returning 0 rather than 1 leaves the reply to a later pass.
    connection->SetNegotiateSubPhase(kHttpGetFileResponse);
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    return 0;
}
