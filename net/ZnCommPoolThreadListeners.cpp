// Listener settings, the listen steps and the address information of the comm pool.
#include "net/ZnCommPoolThread.h"

#include "core/ZnParamMessage.h"
#include "net/ZnWorkerConnection.h"

bool CZnCommPoolThread::LoadListeners() { return true; }

bool CZnCommPoolThread::LoadListener(const std::u16string&) { return false; }

std::u16string CZnCommPoolThread::ResolveListenAddress(const std::u16string& value, uint32_t) { return value; }

int32_t CZnCommPoolThread::RunCommand_Listen(CZnWorkerConnection*) { return 0; }

void CZnCommPoolThread::OnNotifyAddrChangedRequest(std::unique_ptr<CZnParamMessage>) {}

void CZnCommPoolThread::OnUpdateKadLocalContactAddressesRequest(std::unique_ptr<CZnParamMessage>) {}
