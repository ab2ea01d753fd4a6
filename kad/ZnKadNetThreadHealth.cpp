// Network health of the Kad node and its bootstrap.
#include "kad/ZnKadNetThread.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadBootContactHelper.h"
#include "net/ZnConnectionProtocol.h"
#include "platform/Clock.h"

using namespace platform;

// Keeps the node joined to the network by watching how many contacts the routing table holds.
// CheckKadState turns that count into a health level shared through the profile, starts a lookup
// of the node itself once the level is healthy, and then lets PlanKadBootstrap decide whether to
// try boot contacts or boot hosts. Both ways of booting open connections in the boot session
// manager and stamp m_lastBootAttemptTime, which the next plan reads. A host can also be requested
// by message, which bypasses the plan.
LRESULT CZnKadNetThread::OnKadBootstrapRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    if (!body)
        return 0;
    const std::u16string host = body->GetParamString(PARAM_HOST_NAME);
    const uint32_t port = body->GetParamUInt(PARAM_HOST_PORT);
    // The range check comes before the cast to a signed port: 0 and 65536 are dropped, 1 and 65535
    // pass.
    if (host.empty() || port < 1 || port > 65535)
        return 0;
    StartSearchSession_BootOnHost(host, int32_t(port));
    return 0;
}

int32_t CZnKadNetThread::UpdateLocalContactTTL() {
    ZnAppProfile& profile = GetAppProfile();
    // The time to live is kept twice, in this thread's contact and in the profile's. The write
    // lock is held until return, so readers of the profile do not see a half-made update.
    const auto lock = profile.LockForWriting();
    uint32_t ttl = 0;
    // On false neither copy is touched and both keep their earlier value.
    if (!m_uptimeClock.Update(Time64(), m_upSinceTime, ttl))
        return 0;
    GetLocalContact().GetContactInfo().timeToLive = ttl;
    profile.GetLocalContact().timeToLive = ttl;
    return 1;
}

void CZnKadNetThread::CheckKadState() {
    CheckKadState_EstimateHealth();
    CheckKadState_AnnounceJoin();
    CheckKadState_TryBootstrap();
}

void CZnKadNetThread::CheckKadState_AnnounceJoin() {
    const int32_t contacts = m_table.CountContacts();
    if (contacts == 0) {
        // An empty table means the node has lost the network, so the next healthy level starts a
        // new lookup.
        m_joinLookupStarted = false; // the node will join anew
        return;
    }
    // The level is worked out from the table here, not read from the profile. The flag takes the
    // result of the start, so a lookup that could not start is tried again at the next check.
    if (!m_joinLookupStarted && IsKadHealthLevelHealthy(KadHealthLevel(contacts)))
        m_joinLookupStarted = StartSelfLookup();
}

void CZnKadNetThread::CheckKadState_EstimateHealth() {
    const int32_t contacts = m_table.CountContacts();
    const int32_t level = KadHealthLevel(contacts);
    std::string change;
    {
        ZnAppProfile& profile = GetAppProfile();
        const auto lock = profile.LockForWriting();
        // The old level has to be read before SetNetworkState overwrites it, or no change would
        // ever be seen. The text is printed after the block so that the profile is not locked
        // during output.
        change = DescribeKadHealthChange(profile.GetNetworkState(), level, contacts);
        profile.SetNetworkState(level);
    }
    // Said once per change: an operator without the tray learns that the node joined.
    if (!change.empty())
        std::fprintf(stderr, "%s\n", change.c_str());
}

bool CZnKadNetThread::IsHealthy() const {
    const ZnAppProfile& profile = GetAppProfile();
    const auto lock = profile.LockForReading();
    return IsKadHealthLevelHealthy(profile.GetNetworkState());
}

bool CZnKadNetThread::IsLocalNetworkAvailable() {
    const ZnKadContactAddresses& addresses = GetLocalContact().GetContactInfo().addresses;
    return addresses.localIpv4.GetCount() > 0 || addresses.localIpv6.GetCount() > 0;
}

void CZnKadNetThread::CheckKadState_TryBootstrap() {
    ZnKadBootstrapInputs in;
    in.now = Time64();
    in.upSinceTime = m_upSinceTime;
    in.lastConnectSuccess = m_lastConnectSuccessTime;
    in.lastBootAttempt = m_lastBootAttemptTime;
    in.contactCount = m_table.CountContacts();
    in.candidateCount = m_table.GetBootContacts().GetCount();
    in.localNetworkAvailable = IsLocalNetworkAvailable();
    in.hasLocalOuterAddress = GetLocalContact().GetContactInfo().addresses.HasLocalOuterAddress();
    // The plan works on a snapshot of times and counts, so the attempts made below do not change
    // its decision within the same pass.
    const ZnKadBootstrapPlan plan = PlanKadBootstrap(in);
    if (plan.tryCandidates)
        TryBootstrapOnCandidateContact();
    if (plan.tryHosts)
        TryBootstrapOnHost();
    // A second candidate pass counts the connections in flight afresh, so those opened by the
    // first pass reduce what it may add.
    if (plan.extraCandidatePass)
        TryBootstrapOnCandidateContact();
}

bool CZnKadNetThread::AddCandidateBootContact(CZnKadContact* contact) {
    return contact && m_table.AddCandidateBootContact(contact) != 0;
}

int32_t CZnKadNetThread::CountBootConnections(const ZnRuntimeClass* sessionClass) {
    CZnKadBaseSession* session = m_sessionManagers[kManagerBoot].FindOrCreateSession(sessionClass);
    if (!session)
        return 0;
    // A connection that ended (a host name that did not resolve, a peer that did not
    // answer) waits for the next clean-up in the tree; it is no longer in flight.
    ZnObjectPtrArray connections;
    // The class given here is what the static_cast below relies on.
    session->CollectMatching(connections, CZnKadBaseConnection::GetThisClass(), false, false, true, -1);
    int32_t inFlight = 0;
    for (CZnObject* object : connections)
        if (static_cast<CZnKadBaseConnection*>(object)->GetConnectionState() != CZnMasterConnection::STATE_STOPPED)
            ++inFlight;
    return inFlight;
}

int32_t CZnKadNetThread::TryBootstrapOnCandidateContact() {
    CZnKadBaseSession* session =
        m_sessionManagers[kManagerBoot].FindOrCreateSession(CZnKadSession_Boot_OnContact::GetThisClass());
    if (!session)
        return 0;
    const int32_t inFlight = CountBootConnections(CZnKadSession_Boot_OnContact::GetThisClass());
    // With two places left under kMaxBootConnections at most two contacts are tried, even when
    // kBootContactsPerPass is larger. With none left the result is zero or less and the loop does
    // not run.
    const int32_t allowed = std::min(kBootContactsPerPass, kMaxBootConnections - inFlight);
    const int64_t now = Time64();
    for (int32_t i = 0; i < allowed; ++i) {
        CZnKadContact* candidate = ChooseCandidateBootContact(m_table.GetBootContacts(), now);
        if (!candidate)
            return 0;
        // Marked before the address check, so a candidate that turns out to have no address has
        // its attempt recorded as well.
        CZnKadBootContactHelper::MarkAttempt(*candidate, now);
        auto* connection = new CZnKadConnection_Boot_OnContact;
        connection->GetRemoteContact(true)->SetContactInfo(candidate->GetContactInfo());
        CollectContactSockAddress(connection->candidates.addresses, candidate->GetContactInfo());
        if (connection->candidates.addresses.empty()) {
            delete connection; // an attempt without an address to try
            // The skipped candidate has used up one of the allowed turns, but leaves
            // m_lastBootAttemptTime alone.
            continue;
        }
        m_lastBootAttemptTime = now;
        if (CZnKadBaseConnection* added = AddSessionConnection(*session, connection))
            RunConnectionState(added);
    }
    return 1;
}

int32_t CZnKadNetThread::TryBootstrapOnHost() {
    if (m_bootHosts.GetCount() == 0) {
        ZN_DEBUG_FLAG("no boot hosts to try");
        return 0;
    }
    int32_t inFlight = CountBootConnections(CZnKadSession_Boot_OnHost::GetThisClass());
    const int64_t now = Time64();
    // TakeDueHosts is given the number in flight and the limit and does the choosing; each host it
    // returns is started here.
    for (const ZnKadBootHostTarget& target : m_bootHosts.TakeDueHosts(now, inFlight, kMaxBootConnections)) {
        m_lastBootAttemptTime = now;
        StartSearchSession_BootOnHost(target.host, target.port);
    }
    return 1;
}

int32_t CZnKadNetThread::StartSearchSession_BootOnHost(const std::u16string& host, int32_t port) {
    // Checked again because hosts also arrive from the boot host list, not just from the request
    // that checks its own values.
    if (host.empty() || port < 1 || port > 65535) {
        ZN_DEBUG_FLAG("boot host without a host name or port");
        return 0;
    }
    CZnKadBaseSession* session =
        m_sessionManagers[kManagerBoot].FindOrCreateSession(CZnKadSession_Boot_OnHost::GetThisClass());
    if (!session)
        return 0;
    auto* connection = new CZnKadConnection_Boot_OnHost;
    connection->targetHost.SetStringObject(host);
    connection->targetPort = port;
    CZnKadBaseConnection* added = AddSessionConnection(*session, connection);
    if (!added)
        return 0;
    // While the module is not running the connection is added to the session but not run from
    // here, and the call still counts as a success.
    if (IsGlobalModuleRunning())
        RunConnectionState(added);
    return 1;
}
