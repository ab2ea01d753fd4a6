/*
 * Helpers through which the media-server clients find their place in the object tree and end a
 * negotiation. Each ending goes through FailSourceNegotiation, which records the error type and
 * code before setting the step to FAILED. A restart ends the same way, so the error type, not the
 * step, tells it from a real failure.
 */
#include "transceiver/protocols/ZnSourceNegotiation.h"

#include "net/ZnHttpResponse.h"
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
    // Cast to the base servent class, so a servent that GetSourceServent would not return still
    // receives the error.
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

void FailUnreadableSource(CZnFtConnection_Stream* connection, int32_t code) {
    if (CZnFtFile_LiveStream* file = GetSourceFile(connection))
        file->sourceUnreadable = true;
    // Runs even when no file is found; only the flag is skipped then.
    FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, code);
}

void NoteSourceAnswer(CZnFtFile_LiveStream* file, const CZnHttpResponse& response) {
    if (!file)
        return;
    if (response.statusCode == 200) {
        file->sourceAnswer.clear();
        return;
    }
    if (response.statusCode >= 300 && response.statusCode < 400)
        return;
    // The reason is the server's own text: kept short and free of control characters.
    constexpr size_t kMaxText = 64;
    const std::string code = std::to_string(response.statusCode);
    std::u16string text(code.begin(), code.end());
    if (!response.reason.empty())
        text += u' ';
    for (char16_t c : response.reason) {
        // The bound covers the code and the space too: after "404 " at most 60 characters of the
        // reason fit.
        if (text.size() >= kMaxText)
            break;
        text += c < 0x20 || c == 0x7f ? u' ' : c;
    }
    file->sourceAnswer = std::move(text);
}

void RestartWithSources(CZnFtConnection_Stream* connection, CZnFtFile_LiveStream& file,
                        const std::vector<std::u16string>& urls, const std::u16string& referer) {
    ++file.redirectCount;
    file.refererUrl = referer;
    // The old groups go before `urls` is copied in, so `urls` must not refer to the file's own
    // groups.
    file.ClearSources();
    file.sourceGroups.push_back(urls);
    FailSourceNegotiation(connection, TRANSMIT_ERROR_TYPE_RESTART, kSourceCodeRestart);
}
