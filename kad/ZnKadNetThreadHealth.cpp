// Network health of the Kad node and its bootstrap.
#include "kad/ZnKadNetThread.h"

#include "net/ZnConnectionProtocol.h"
#include "core/ZnParamMessage.h"

using namespace platform;

LRESULT CZnKadNetThread::OnKadBootstrapRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    return 0;
}

void CZnKadNetThread::UpdateLocalContactTTL() {}

void CZnKadNetThread::CheckKadState() {}

bool CZnKadNetThread::IsHealthy() const {
    return false;
}

bool CZnKadNetThread::AddCandidateBootContact(CZnKadContact* contact) {
    return contact && m_table.AddCandidateBootContact(contact) != 0;
}
