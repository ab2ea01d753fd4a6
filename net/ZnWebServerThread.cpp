/*
 * Starts the base module first and registers the TCP accept policy only if that start succeeded.
 */
#include "net/ZnWebServerThread.h"

#include "net/ZnConnectionProtocol.h"

ZN_IMPLEMENT_DYNCREATE(CZnWebServerThread, CZnBaseMasterModuleThread)

bool CZnWebServerThread::InternalStart() {
    return CZnBaseMasterModuleThread::InternalStart() &&
           RegisterAcceptConnectionPolicy(ZN_POLICY_TRANSPORT_TCP, kService, kAcceptFlag, kServiceName);
}
