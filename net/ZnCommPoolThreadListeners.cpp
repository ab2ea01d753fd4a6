// Listener settings, the listen steps and the address information of the comm pool.
#include "net/ZnCommPoolThread.h"

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnDumpWriter.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnParamMessageWithAddressLists.h"
#include "net/ZnParamMessageWithKadContactAddresses.h"
#include "net/ZnWorkerConnection.h"
#include "net/ZnWorkerConnectionTcp.h"
#include "net/ZnWorkerConnectionUdp.h"
#include "platform/Clock.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

using Bytes = std::span<const uint8_t>;

uint32_t Ipv4Value(Bytes address) {
    return (uint32_t(address[4]) << 24) | (uint32_t(address[5]) << 16) | (uint32_t(address[6]) << 8) |
           uint32_t(address[7]);
}

// The size is tested before the family, so an empty buffer, such as the m_boundAddress of an
// unresolved listener, is simply not IPv4.
bool IsIpv4(Bytes address) {
    return address.size() >= kSockAddrIpv4Size && GetSockAddrFamily(address) == kSockAddrFamilyIpv4;
}

// IPv6 needs the whole record: the address bytes run up to byte 24.
bool IsIpv6(Bytes address) {
    return address.size() >= kSockAddrIpv6Size && GetSockAddrFamily(address) == kSockAddrFamilyIpv6;
}

// Takes the 16 bytes at offsets 8 to 23; the scope id behind them is left out, so link-local
// addresses that differ only in their interface compare equal. IsIpv6 has to hold first.
UINT128 Ipv6Value(Bytes address) { return UINT128::FromBigEndianBytes(address.data() + 8); }

void AppendAll(ZnSockAddrList& out, const ZnByteArrayArray& addresses) {
    for (const ZnByteArray& address : addresses)
        out.emplace_back(address.GetData(), address.GetData() + address.GetCount());
}

// Calls `visit(listener, helper)` for every listener of a group of groups, under
// each group's lock.
template <class Listener, class Visit>
void ForEachListener(CZnWorkerConnectionGroupGroup& groups, Visit&& visit) {
    groups.ForEachConnection<Listener>([&](Listener* listener) {
        if (CZnListenConnectionHelper* helper = listener->GetListenHelper())
            visit(*listener, *helper);
    });
}

// Both parts are needed: the success step of RunCommand_Listen sets the command to standby before
// the state to listening, and a listener that failed also ends in standby, but with another state.
bool IsListening(const CZnWorkerConnection& listener) {
    return listener.GetState() == CZnWorkerConnection::STATE_LISTENING &&
           listener.GetCommand() == CZnWorkerConnection::COMMAND_STANDBY;
}

// Calls `visit(helper, boundPort)` for every listener that listens where peers and
// contacts reach this node: TCP for the peer service (2), UDP for Kad (1). Each
// under its group's lock.
template <class Visit>
void ForEachPeerListener(CZnCommPoolThread& pool, Visit&& visit) {
    ForEachListener<CZnWorkerConnection_TcpListen>(
        pool.GetGroupGroup(CZnCommPoolThread::GROUP_TCP_LISTEN),
        [&](CZnWorkerConnection_TcpListen& listener, CZnListenConnectionHelper& helper) {
            // Listeners that are still resolving, waiting or closed are passed over, so a visitor
            // sees only ports that are open.
            if (IsListening(listener) && helper.IsTcp() && helper.HasService(2))
                visit(std::as_const(helper), listener.GetBoundPort());
        });
    ForEachListener<CZnWorkerConnection_UdpListen>(
        pool.GetGroupGroup(CZnCommPoolThread::GROUP_UDP_LISTEN),
        [&](CZnWorkerConnection_UdpListen& listener, CZnListenConnectionHelper& helper) {
            if (IsListening(listener) && helper.IsUdp() && helper.HasService(1))
                visit(std::as_const(helper), listener.GetBoundPort());
        });
}

// Whatever is not IPv4 is read as IPv6 without a check, so the caller must already know that the
// buffer is a full record of one of the two families.
bool IsAnyAddress(Bytes address) {
    return IsIpv4(address) ? Ipv4Value(address) == 0 : Ipv6Value(address) == UINT128{};
}

bool IsLoopbackHost(Bytes address) {
    static const uint8_t kIpv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (IsIpv4(address))
        return address[4] == 127;
    return IsIpv6(address) && std::equal(address.begin() + 8, address.begin() + 24, kIpv6Loopback);
}

// Ports are ignored, and addresses of different families are never the same host.
bool IsSameHost(Bytes a, Bytes b) {
    if (IsIpv4(a) && IsIpv4(b))
        return Ipv4Value(a) == Ipv4Value(b);
    return IsIpv6(a) && IsIpv6(b) && Ipv6Value(a) == Ipv6Value(b);
}

// Where the peer listeners of one family can be reached: the addresses they are
// bound to when every one of them is bound to one address, else (some listener
// takes any address) the machine's own addresses.
template <class Value>
struct BoundListenAddresses {
    ZnArray<Value> specific;
    bool anyAddress = false;

    void Add(const Value& address) {
        if (address == Value{})
            anyAddress = true;
        else if (specific.Find(address) < 0)
            specific.Add(address);
    }
    void ApplyTo(ZnArray<Value>& local) const {
        if (!anyAddress && specific.GetCount() > 0)
            local = specific;
    }
};

} // namespace

// The result of each section is ignored on purpose of the loop: one that yields no listener does
// not keep the others from loading.
bool CZnCommPoolThread::LoadListeners() {
    for (std::u16string_view section : CZnListenConnectionHelper::GetSectionNames())
        LoadListener(std::u16string(section));
    return true;
}

bool CZnCommPoolThread::LoadListener(const std::u16string& section) {
    auto settings = std::make_unique<CZnListenConnectionHelper>();
    {
        ZnAppProfile& profile = GetAppProfile();
        // The profile lock ends with this block, so it is not held while the listener is built and
        // added to its group.
        CZnScopedLock guard = profile.LockForWriting();
        if (!settings->LoadFromSettings(profile, section, profile.IsIpv4Available(), profile.IsIpv6Available()))
            return false;
    }
    const bool tcp = settings->IsTcp();
    CZnWorkerConnection* listener = tcp ? static_cast<CZnWorkerConnection*>(new CZnWorkerConnection_TcpListen)
                                        : static_cast<CZnWorkerConnection*>(new CZnWorkerConnection_UdpListen);
    // The helper passes to the listener here; the failure path below deletes only the listener.
    listener->AddChild(settings.release());
    // State and command are set before AddConnection, because once the listener is in its group
    // the pool can run it, and RunCommand_Listen has to find it at its first step.
    listener->SetState(CZnWorkerConnection::STATE_INIT);
    listener->SetCommand(CZnWorkerConnection::COMMAND_LISTEN);
    // A listener that was not added still belongs to this method and has to be deleted here.
    if (!AddConnection(tcp ? GROUP_TCP_LISTEN : GROUP_UDP_LISTEN, listener)) {
        delete listener;
        return false;
    }
    return true;
}

std::u16string CZnCommPoolThread::ResolveListenAddress(const std::u16string& value, uint32_t servicesMask) {
    return CZnListenConnectionHelper::ResolveListenAddress(value, servicesMask);
}

// Runs one step per call and returns 1 when the state moved on, 0 when there is nothing to do for
// now. The usual path is INIT, LISTEN_REQUEST, LISTEN_SUCCESS, LISTENING, with RESOLVE_WAIT after
// INIT when a name has to be looked up. Both outcomes end with the command in standby.
int32_t CZnCommPoolThread::RunCommand_Listen(CZnWorkerConnection* connection) {
    CZnListenConnectionHelper* helper = connection->GetListenHelper();
    switch (connection->GetState()) {
    case CZnWorkerConnection::STATE_INIT:
        // The stored delay is not waited for: listeners open at once, or as soon as
        // the name service has named their address.
        connection->SetState(StartListenAddressResolve(connection));
        return 1;
    case CZnWorkerConnection::STATE_RESOLVE_WAIT:
        return 0;  // OnResolveHostResponse moves it on
    case CZnWorkerConnection::STATE_LISTEN_WAIT: {
        // The delay is compared with the tick count itself, not with the time since the listener
        // was created: a delay of 30 gives 30000 ms, which has already passed when the count
        // stands at 45000.
        const uint32_t delayMs = helper ? static_cast<uint32_t>(helper->m_delaySeconds) * 1000u : 0u;
        if (platform::GetTickCount() < delayMs)
            return 0;
        connection->SetState(CZnWorkerConnection::STATE_LISTEN_REQUEST);
        return 1;
    }
    case CZnWorkerConnection::STATE_LISTEN_REQUEST:
        connection->SetState(OpenListener(connection) ? CZnWorkerConnection::STATE_LISTEN_SUCCESS
                                                      : CZnWorkerConnection::STATE_LISTEN_FAIL);
        return 1;
    case CZnWorkerConnection::STATE_LISTEN_SUCCESS:
        connection->SetCommand(CZnWorkerConnection::COMMAND_STANDBY);
        connection->SetState(CZnWorkerConnection::STATE_LISTENING);
        // The next address request answers with the new port.
        m_addressesChangedTime.store(platform::Time64(), std::memory_order_release);
        // The flag is stored after the time, with release order, so a thread that reads 1 with
        // acquire order also sees the new time.
        m_addressesChanged.store(1, std::memory_order_release);
        return 1;
    // A nonzero m_resolveError tells an address that was never found from ports that could not be
    // bound. The address flags stay untouched, since no port was opened.
    case CZnWorkerConnection::STATE_LISTEN_FAIL:
        if (helper && helper->m_resolveError != 0)
            WriteDebugDumpFormat(u"Listener %s over IPv%d for services 0x%x could not resolve its address \"%s\" "
                                 u"(error %d); it stays closed",
                                 helper->IsTcp() ? u"TCP" : u"UDP", helper->m_ipVersion, helper->m_servicesMask,
                                 helper->m_listenAddress.c_str(), helper->m_resolveError);
        else if (helper)
            WriteDebugDumpFormat(u"Listener %s over IPv%d for services 0x%x could bind no port of %d-%d; it stays closed",
                                 helper->IsTcp() ? u"TCP" : u"UDP", helper->m_ipVersion, helper->m_servicesMask,
                                 helper->m_lowestPort, helper->m_highestPort);
        connection->SetCommand(CZnWorkerConnection::COMMAND_STANDBY);
        connection->SetState(CZnWorkerConnection::STATE_STANDBY);
        return 1;
    default:
        ZN_DEBUG_FLAG("listen command in an unexpected state");
        return 0;
    }
}

void CZnCommPoolThread::OnNotifyAddrChangedRequest(std::unique_ptr<CZnParamMessage> body) {
    // The cast gives null for a message of any other type, and the stored list is then left as it
    // was.
    const auto* report = dynamic_cast<const CZnParamMessageWithAddressLists*>(body.get());
    if (!report) {
        ZN_DEBUG_FLAG("address report without its lists");
        return;
    }
    ZnSockAddrList local;
    AppendAll(local, report->GetIpv4List());
    AppendAll(local, report->GetIpv6List());
    {
        // The new list is built before the lock is taken and swapped in whole, so the lock is held
        // only briefly and the old list is freed after it is released. A report with empty lists
        // empties the stored one.
        std::lock_guard<std::mutex> guard(m_addressLock);
        m_localAddresses4And6.swap(local);
    }
    m_addressesChangedTime.store(platform::Time64(), std::memory_order_release);
    m_addressesChanged.store(1, std::memory_order_release);
}

void CZnCommPoolThread::OnUpdateKadLocalContactAddressesRequest(std::unique_ptr<CZnParamMessage> body) {
    if (!body->HasParam(PARAM_REPLY_THREAD_MASTER)) {
        ZN_DEBUG_FLAG("address request without a reply thread");
        return;
    }
    const uint32_t replyThread = body->GetParamUInt(PARAM_REPLY_THREAD_MASTER);
    // Without a change since the last answer, nothing is sent back, so the asking thread must not
    // count on a reply to each request.
    if (m_addressesChanged.load(std::memory_order_acquire) == 0 &&
        m_outerAddressesChanged.load(std::memory_order_acquire) == 0)
        return;
    // The flags are cleared before the addresses are read. A change that arrives while the answer
    // is being built sets them again and is picked up by the next request; clearing them
    // afterwards would lose it.
    m_addressesChanged.store(0, std::memory_order_release);
    m_outerAddressesChanged.store(0, std::memory_order_release);

    auto response = std::make_unique<CZnParamMessageWithKadContactAddresses>();
    response->SetParamInt(PARAM_RESULT, 0);
    ZnKadContactAddresses& record = response->GetAddresses();
    ZnSockAddrList local;
    ZnSockAddrList outer;
    {
        // Copies are taken so that m_addressLock is not held together with the profile lock and
        // the group locks used below.
        std::lock_guard<std::mutex> guard(m_addressLock);
        local = m_localAddresses4And6;
        outer = m_outerAddresses;
    }
    {
        CZnScopedLock guard = GetAppProfile().LockForReading();
        for (const std::vector<uint8_t>& address : local)
            if (IsIpv4(address))
                record.localIpv4.Add(Ipv4Value(address));
        for (const std::vector<uint8_t>& address : local)
            if (IsIpv6(address))
                record.localIpv6.Add(Ipv6Value(address));
        BoundListenAddresses<uint32_t> bound4;
        BoundListenAddresses<UINT128> bound6;
        // A bound address that is neither a full IPv4 nor a full IPv6 record adds nothing and so
        // does not affect either family.
        const auto noteBound = [&](const CZnListenConnectionHelper& helper) {
            if (IsIpv4(helper.m_boundAddress))
                bound4.Add(Ipv4Value(helper.m_boundAddress));
            else if (IsIpv6(helper.m_boundAddress))
                bound6.Add(Ipv6Value(helper.m_boundAddress));
        };
        // Each listener adds its port to the list for its protocol and IP version, even if another
        // listener has already added the same number.
        ForEachPeerListener(*this, [&](const CZnListenConnectionHelper& helper, uint16_t port) {
            if (helper.IsTcp())
                (helper.m_ipVersion == 6 ? record.localIpv6TcpPorts : record.localIpv4TcpPorts).Add(port);
            else
                (helper.m_ipVersion == 6 ? record.localIpv6UdpPorts : record.localIpv4UdpPorts).Add(port);
            noteBound(helper);
        });
        // Applied only after the walk, since a single listener on the any address is enough to
        // keep the machine's own list. The families are decided apart: IPv4 may be narrowed to one
        // address while IPv6 keeps them all.
        bound4.ApplyTo(record.localIpv4);
        bound6.ApplyTo(record.localIpv6);
        // Address and UDP port are added together, so the entries at the same position in the two
        // outer lists of a family belong to each other. Skipping or merging one alone would break
        // the pairing.
        for (const std::vector<uint8_t>& address : outer) {
            if (IsIpv4(address)) {
                record.outerIpv4.Add(Ipv4Value(address));
                record.outerIpv4UdpPorts.Add(GetSockAddrBufferPort(address));
            } else if (IsIpv6(address)) {
                record.outerIpv6.Add(Ipv6Value(address));
                record.outerIpv6UdpPorts.Add(GetSockAddrBufferPort(address));
            }
        }
        // The pool keeps its own copy, which has to be taken before the response is moved into the
        // post below.
        m_localAddresses = record;
    }
    PostProtocolMessage(replyThread, MSG_UPDATE_KAD_LOCAL_CONTACT_ADDRESSES_RESPONSE, std::move(response));
}

std::vector<uint8_t> CZnCommPoolThread::GetOwnSourceAddress(int32_t family) {
    std::vector<uint8_t> own;
    bool unbound = false;
    ForEachPeerListener(*this, [&](const CZnListenConnectionHelper& helper, uint16_t) {
        const std::vector<uint8_t>& bound = helper.m_boundAddress;
        // Skips listeners of the other family. For a family that is neither IPv4 nor IPv6 it skips
        // all of them, so the result is empty.
        if (family == kSockAddrFamilyIpv4 ? !IsIpv4(bound) : family != kSockAddrFamilyIpv6 || !IsIpv6(bound))
            return;
        if (IsAnyAddress(bound) || (!own.empty() && !IsSameHost(own, bound)))
            unbound = true;
        else
            own = bound;
    });
    // Cleared at the end because a listener visited after one on the any address can still have
    // filled `own`.
    if (unbound)
        own.clear();
    return own;
}

// True means the connect can go ahead, either bound to the listen address or with the choice left
// to the system. False means that the bind failed.
bool CZnCommPoolThread::BindToOwnSourceAddress(ZnPortSocket& socket, std::span<const uint8_t> remote) {
    const std::vector<uint8_t> own = GetOwnSourceAddress(GetSockAddrFamily(remote));
    // A loopback address reaches only this computer: connections elsewhere leave from
    // the address the system chooses.
    if (own.empty() || (IsLoopbackHost(own) && !IsLoopbackHost(remote)))
        return true;
    // Success resets the remembered error, so if the same failure returns later it is logged
    // again.
    if (socket.BindForConnect(own)) {
        m_sourceBindError.store(0, std::memory_order_relaxed);
        return true;
    }
    // Once while the failure lasts, not at every connect.
    const int32_t error = socket.GetLastError();
    // The exchange stores the new error and returns the previous one in a single step, so of
    // several threads failing with the same code only the first logs it. A different code is
    // logged as a new failure.
    if (m_sourceBindError.exchange(error, std::memory_order_relaxed) != error)
        WriteDebugDumpFormat(u"Outgoing TCP connections cannot be made from the listen address %s (error %d); "
                             u"they fail until it is an address of this computer again",
                             SockAddrBufferToString(own).c_str(), error);
    return false;
}
