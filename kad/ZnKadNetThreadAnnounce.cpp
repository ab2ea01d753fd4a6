// Announce locations of a channel, added to the single-file answers.
#include "kad/ZnKadNetThread.h"

#include "core/ZnMessageIds.h"
#include "core/ZnParamMessage.h"
#include "core/ZnReplyRouting.h"
#include "kad/ZnKadAnnounceLocation.h"
#include "kad/ZnParamMessageWithDetail.h"
#include "net/ZnConnectionProtocol.h"

using namespace platform;

LRESULT CZnKadNetThread::OnListSingleFileRequest(WPARAM wParam) {
    // The request arrives with the channel's information already filled by the
    // transceiver; its announce locations are rewritten by the configuration aliases.
    CZnParamMessage* body = TakeProtocolMessage(wParam).release();
    if (!body)
        return 0;
    if (auto* request = dynamic_cast<CZnParamMessageWithDetail*>(body)) {
        AdjustStartupAnnounceLocation(request->GetDetail(), m_index);
        AdjustPlayerAnnounceLocation(request->GetDetail(), m_index);
    }
    PostResponse(body, MSG_LIST_SINGLE_FILE_RESPONSE);
    return 0;
}
