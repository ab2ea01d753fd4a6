// The comm pool's outer addresses: handshake reports checked against this node's
// own addresses and filed under their UDP listener, and the analysis of TIMER_ANALYZE_OUTER_ADDRESS
// that turns them into the outer-address list.
#include "net/ZnCommPoolThread.h"

#include "core/ZnListenConnectionHelper.h"
#include "net/ZnWorkerConnectionUdp.h"
#include "platform/Clock.h"

namespace {

using WC = CZnWorkerConnection;

} // namespace

// Holds the address lock for the whole check, since the check reads the list of local addresses.
bool CZnCommPoolThread::IsOuterAddressReportToRecord(ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                                                     std::span<const uint8_t> reported) const {
    std::lock_guard<std::mutex> guard(m_addressLock);
    return CZnOuterAddrAnalysisObject::IsReportToRecord(kind, peer, reported, m_localAddresses4And6);
}

bool CZnCommPoolThread::RecordOuterAddressReport(CZnWorkerConnection_UdpListen* listener,
                                                 ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                                                 std::span<const uint8_t> reported) {
    // The filter takes and releases the address lock before the listener's lock is taken below, so
    // this path never holds both. A null listener or a report that fails the filter returns false
    // and leaves the listener's analysis untouched.
    if (!listener || !IsOuterAddressReportToRecord(kind, peer, reported))
        return false;
    std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(listener));
    return listener->GetOuterAddrAnalysis().RecordOuterAddressReport(peer, reported, platform::Time64());
}

// Returns a copy made under the lock, so a caller can walk it while the timer updates the list.
ZnSockAddrList CZnCommPoolThread::GetOuterAddresses() const {
    std::lock_guard<std::mutex> guard(m_addressLock);
    return m_outerAddresses;
}

ZnSockAddrList CZnCommPoolThread::GetLocalAddresses() const {
    std::lock_guard<std::mutex> guard(m_addressLock);
    return m_localAddresses4And6;
}

// Works in two stages: gathers the results of the listeners, each under its own lock, then merges
// them into the shared list under the address lock. One time value serves the whole pass.
void CZnCommPoolThread::OnTimer_AnalyzeOuterAddress() {
    const int64_t now = platform::Time64();
    ZnSockAddrList results;
    GetGroupGroup(GROUP_UDP_LISTEN).ForEachConnection<CZnWorkerConnection_UdpListen>(
        [&](CZnWorkerConnection_UdpListen* listener) {
            std::lock_guard<std::recursive_mutex> listenerGuard(GetConnectionLock(listener));
            CZnListenConnectionHelper* helper = listener->GetListenHelper();
            // Service n is bit n-1 of the mask, so 3 selects services 1 and 2; a listener with
            // only service 3 has mask 4, and 4 & 3 = 0 skips it.
            if (!helper || !helper->IsUdp() || (helper->m_servicesMask & 3) == 0 ||
                listener->GetState() != WC::STATE_LISTENING || listener->GetCommand() != WC::COMMAND_STANDBY)
                return;
            for (std::vector<uint8_t>& address : listener->GetOuterAddrAnalysis().Analyze(now))
                results.push_back(std::move(address));
        });
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_addressLock);
        // Runs even when no listener gave a result, so the update also sees an empty list.
        changed = CZnOuterAddrAnalysisObject::UpdateOuterAddressList(m_outerAddresses, results);
    }
    // Set only after the new list is in place. A pass without a change leaves an earlier 1
    // standing.
    if (changed)
        m_outerAddressesChanged.store(1, std::memory_order_release);
}
