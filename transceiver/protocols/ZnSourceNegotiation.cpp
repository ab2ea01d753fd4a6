#include "transceiver/protocols/ZnSourceNegotiation.h"

#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"

CZnFtServent_MediaServer* GetSourceServent(CZnFtConnection_Stream* connection) {
    return DynamicDownCast<CZnFtServent_MediaServer>(CZnObject::GetAncestor(connection, 2));
}

CZnFtFile_LiveStream* GetSourceFile(CZnFtConnection_Stream* connection) {
    return DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, 5));
}

void SetSourceServentError(CZnFtConnection_Stream* connection, int32_t type, int32_t code) {
    if (auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, 2))) {
        servent->transmitErrorType = type;
        servent->transmitErrorCode = code;
    } else {
        connection->SetErrorCode(code);
    }
}

void FailSourceNegotiation(CZnFtConnection_Stream* connection, int32_t type, int32_t code) {
    SetSourceServentError(connection, type, code);
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
}

void RestartWithSources(CZnFtConnection_Stream* connection, CZnFtFile_LiveStream& file,
                        const std::vector<std::u16string>& urls, const std::u16string& referer) {
    ++file.redirectCount;
    file.refererUrl = referer;
    file.ClearSources();
    file.sourceGroups.push_back(urls);
    FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_RESTART, kSourceCodeRestart);
}
