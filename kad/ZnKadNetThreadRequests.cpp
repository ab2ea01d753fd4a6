// The answers of the database thread and the transceiver that the database update
// queues wait for (see ZnKadDbUpdateQueues.h). Search and store requests are in
// ZnKadNetThreadSearchRequests.cpp and ...StoreRequests.cpp.
#include "kad/ZnKadNetThread.h"

#include "core/ZnAppProfile.h"
#include "core/ZnParamMessage.h"
#include "net/ZnConnectionProtocol.h"

using namespace platform;

void CZnKadNetThread::LoadDbUpdateConfig() {
    const ZnAppProfile& profile = GetAppProfile();
    const auto lock = profile.LockForReading();
    m_dbUpdates->LoadConfig(profile);
}

LRESULT CZnKadNetThread::OnRegisterFileResponse(WPARAM wParam) {
    m_dbUpdates->OnRegisterFileResponse(TakeProtocolMessage(wParam));
    return 0;
}

LRESULT CZnKadNetThread::OnFetchFileListResponse(WPARAM wParam) {
    m_dbUpdates->OnFetchFileListResponse(TakeProtocolMessage(wParam));
    return 0;
}

LRESULT CZnKadNetThread::OnFetchFileAttrResponse(WPARAM wParam) {
    m_dbUpdates->OnFetchFileAttrResponse(TakeProtocolMessage(wParam));
    return 0;
}

LRESULT CZnKadNetThread::OnUpdateFileAttrResponse(WPARAM wParam) {
    m_dbUpdates->OnUpdateFileAttrResponse(TakeProtocolMessage(wParam));
    return 0;
}

LRESULT CZnKadNetThread::OnRetrieveOwnerNameListResponse(WPARAM wParam) {
    m_dbUpdates->OnRetrieveOwnerNameListResponse(TakeProtocolMessage(wParam));
    return 0;
}
