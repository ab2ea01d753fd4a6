// Module requests that the database update queues serve. Until those run, a
// request is taken and freed, so that its body does not stay parked. Search and
// store requests are in ZnKadNetThreadSearchRequests.cpp and ...StoreRequests.cpp.
#include "kad/ZnKadNetThread.h"

#include "net/ZnConnectionProtocol.h"
#include "core/ZnParamMessage.h"

using namespace platform;

namespace {

LRESULT Discard(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    return 0;
}

} // namespace

LRESULT CZnKadNetThread::OnRegisterFileResponse(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnFetchFileListResponse(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnFetchFileAttrResponse(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnUpdateFileAttrResponse(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnRetrieveOwnerNameListResponse(WPARAM wParam) { return Discard(wParam); }
