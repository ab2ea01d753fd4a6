// Module requests that the search and store sessions and the database update
// queues serve. Until those run, a request is taken and freed, so that its body
// does not stay parked.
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

LRESULT CZnKadNetThread::OnSearchFileRequest(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnSearchFileDetailRequest(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnSearchFileSourceRequest(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnStoreFileDetailRequest(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnStoreFileSourceRequest(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnStoreKeywordRequest(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnRegisterFileResponse(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnFetchFileListResponse(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnFetchFileAttrResponse(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnUpdateFileAttrResponse(WPARAM wParam) { return Discard(wParam); }
LRESULT CZnKadNetThread::OnRetrieveOwnerNameListResponse(WPARAM wParam) { return Discard(wParam); }
