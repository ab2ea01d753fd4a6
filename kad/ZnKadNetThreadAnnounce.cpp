// Announce locations of a channel, added to the single-file answers.
#include "kad/ZnKadNetThread.h"

#include "core/ZnMessageIds.h"
#include "net/ZnConnectionProtocol.h"
#include "core/ZnParamMessage.h"
#include "core/ZnReplyRouting.h"

using namespace platform;

LRESULT CZnKadNetThread::OnListSingleFileRequest(WPARAM wParam) {
    // The request arrives with its answer already filled by the transceiver.
    CZnParamMessage* body = TakeProtocolMessage(wParam).release();
    if (body)
        PostResponse(body, MSG_LIST_SINGLE_FILE_RESPONSE);
    return 0;
}
