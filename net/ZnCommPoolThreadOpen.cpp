// Opening a listener's socket: the walk over its port range, bind and listen, and
// the accepts (TCP) or datagram records (UDP) it starts with.
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <string>

#include "core/ZnDebugFlags.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnCommPoolThread.h"
#include "net/ZnWorkerConnectionTcp.h"
#include "net/ZnWorkerConnectionUdp.h"

namespace {

// Opens, configures and binds the socket to `address`; TCP also listens.
bool BindAt(ZnCompletionPort& port, ZnPortSocket& socket, int32_t family, bool tcp,
            const std::vector<uint8_t>& address) {
    if (!socket.Open(port, family, tcp ? ZnPortSocket::KIND_TCP_LISTEN : ZnPortSocket::KIND_UDP))
        return false;
    bool ok = true;
    if (family == kSockAddrFamilyIpv6)
        ok = socket.SetV6Only(true);
    if (ok && tcp)
        ok = socket.SetReuseAddress(true);
    ok = ok && socket.Bind(address);
    if (ok && tcp)
        ok = socket.Listen(CZnWorkerConnection_TcpListen::kBacklog);
    if (!ok)
        socket.Close(true);
    return ok;
}

} // namespace

bool CZnCommPoolThread::OpenListener(CZnWorkerConnection* listener) {
    CZnListenConnectionHelper* helper = listener ? listener->GetListenHelper() : nullptr;
    auto* tcp = DynamicDownCast<CZnWorkerConnection_TcpListen>(listener);
    auto* udp = DynamicDownCast<CZnWorkerConnection_UdpListen>(listener);
    if (!helper || !m_port || (!tcp && !udp))
        return false;
    std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(listener));
    const int32_t family = helper->GetAddressFamily();
    if (family == 0 || listener->HasSocket())
        return false;
    // A range of 0..0 (only code sets it; settings refuse it) takes any free port.
    const int32_t first = std::max(helper->m_lowestPort, 0);
    const int32_t last = std::min(helper->m_highestPort, 65535);
    uint16_t bound = 0;
    // The address was resolved once before the walk (StartListenAddressResolve).
    if (helper->m_boundAddress.empty() && ResolveListenAddressLocally(*helper) != CZnWorkerConnection::STATE_LISTEN_REQUEST)
        return false;
    std::vector<uint8_t> address = helper->m_boundAddress;
    if (GetSockAddrFamily(address) != family)
        return false;
    for (int32_t port = first; port <= last && bound == 0; ++port) {
        // A long range taken port by port must not hold up a stop.
        if (const int32_t state = GetState(); state != kStarting && state != kRunning)
            return false;
        SetSockAddrBufferPort(address, static_cast<uint16_t>(port));
        if (BindAt(*m_port, listener->GetSocket(), family, tcp != nullptr, address))
            bound = listener->GetSocket().GetLocalPort();
    }
    if (bound == 0)
        return false;

    if (tcp) {
        tcp->SetBoundPort(bound);
        tcp->GetAcceptContexts() = std::vector<ZnTcpIoContext>(CZnWorkerConnection_TcpListen::kAcceptCount);
        for (int32_t i = 0; i < CZnWorkerConnection_TcpListen::kAcceptCount; ++i)
            if (!PostTcpAccept(tcp, i)) {
                CloseConnectionSocket(true, false, tcp);
                return false;
            }
        return true;
    }
    udp->SetBoundPort(bound);
    const int32_t workers = std::max(GetIoWorkerCount(), 1);
    udp->GetSocket().SetBufferSizes(workers * 4096, nullptr, nullptr);
    udp->PrepareRecords(workers);
    return true;
}

bool CZnCommPoolThread::PostTcpAccept(CZnWorkerConnection_TcpListen* listener, int32_t record) {
    std::vector<ZnTcpIoContext>& records = listener->GetAcceptContexts();
    if (record < 0 || static_cast<size_t>(record) >= records.size() || !listener->HasSocket())
        return false;
    auto* accepted = new CZnWorkerConnection_TcpPassive;
    accepted->SetListenerIndex(listener->GetObjectIndex());
    // Counted among the passive connections once a peer's connection is accepted into it.
    if (!AddConnection(GROUP_TCP_PASSIVE, accepted, false)) {
        delete accepted;
        return false;
    }
    ZnTcpIoContext& context = records[size_t(record)];
    context.acceptedConnectionIndex = accepted->GetObjectIndex();
    const ZnIoTarget target{listener->GetObjectIndex(), IO_OPERATION_TCP_ACCEPT, record,
                            context.Begin(IO_OPERATION_TCP_ACCEPT)};
    if (listener->GetSocket().PostAccept(target))
        return true;
    context.Clear();
    context.acceptedConnectionIndex = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(accepted));
        accepted->SetCommand(CZnWorkerConnection::COMMAND_STANDBY);
        accepted->SetState(CZnWorkerConnection::STATE_STOPPED);
        RemoveConnection(accepted);
    }
    return false;
}
