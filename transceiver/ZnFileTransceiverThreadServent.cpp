// The servent machine: from creation through the attempt list to a connection
// per attempt, and the stop. What happens when a transmit ends is in
// ZnFileTransceiverThreadServentEnd.cpp.
#include <algorithm>
#include <array>

#include "core/ZnAppProfile.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnKadContact.h"
#include "net/ZnMasterConnection.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtTreeLevels.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnServentAttempts.h"

namespace {

// More steps than any real run takes; a bound against a machine that loops.
constexpr int32_t kMaxStepsPerRun = 256;
// In milliseconds, so 15 seconds; RunServent_StateTransmitRequest gives it to every connection it
// creates, whatever the method.
constexpr int32_t kConnectTimeoutMs = 15000;
// The file that owns a servent: file, servent group group, servent group, servent.

// What an attempt method connects with.
struct AttemptConnection {
    // The key of the row: FindAttemptConnection compares it with the method of the servent's
    // current attempt.
    int32_t method;
    // A function rather than a class pointer, so the table can be constexpr; it is called when the
    // connection is created.
    const ZnRuntimeClass* (*cls)();
    int32_t transport;
    int32_t protocol;
    int32_t scramble;
};

const ZnRuntimeClass* SourceStream() { return CZnFtConnection_SourceStream::GetThisClass(); }
const ZnRuntimeClass* ShareStream() { return CZnFtConnection_ShareStream::GetThisClass(); }

constexpr int32_t kTcp = CZnMasterConnection::TRANSPORT_TCP;
// Also read by NotePeerAttemptEnd, which tells from a connection's transport whether its ledger
// target is a UDP one.
constexpr int32_t kUdpStream = CZnMasterConnection::TRANSPORT_UDP_STREAM;

// The size has to follow the rows. With too few rows std::array fills the rest with zeroed
// entries, whose null cls would be called if an attempt's method were 0.
constexpr std::array<AttemptConnection, 8> kAttemptConnections = {{
    {ATTEMPT_METHOD_MMS, &SourceStream, kTcp, STREAM_PROTOCOL_MMS, 0},
    {ATTEMPT_METHOD_RTSP, &SourceStream, kTcp, STREAM_PROTOCOL_RTSP, 0},
    {ATTEMPT_METHOD_MMSH, &SourceStream, kTcp, STREAM_PROTOCOL_MMSH, 0},
    {ATTEMPT_METHOD_RTSPH, &SourceStream, kTcp, STREAM_PROTOCOL_RTSPH, 0},
    {ATTEMPT_METHOD_HTTP_GET, &SourceStream, kTcp, STREAM_PROTOCOL_HTTP_GET, 0},
    {ATTEMPT_METHOD_HTTP_POST, &SourceStream, kTcp, STREAM_PROTOCOL_HTTP_POST, 0},
    {ATTEMPT_METHOD_SHARE_TCP, &ShareStream, kTcp, STREAM_PROTOCOL_SHARE, 1},
    {ATTEMPT_METHOD_SHARE_UDP, &ShareStream, kUdpStream, STREAM_PROTOCOL_SHARE, 1},
}};

// The pointer leads into the static table and stays valid. An unknown method gives null, on which
// RunServent_StateTransmitRequest creates no connection and leaves the state as it is.
const AttemptConnection* FindAttemptConnection(int32_t method)
{
    for (const AttemptConnection& entry : kAttemptConnections)
        if (entry.method == method)
            return &entry;
    return nullptr;
}

// States whose step only moves on: from, to, and the step's result.
struct PassOn {
    int32_t from, to, result;
};
// The result decides whether the run may go on. START_REQUEST gives 1, so the start is processed
// in the same run; the others give 0 and leave the new state to the next run. A stop therefore
// takes three runs from STOP_REQUEST: to STOP_PROCESSING, to STOP_SUCCESS, and then the removal in
// RunServent_StateStopSuccess.
constexpr std::array<PassOn, 5> kPassOns = {{
    {SERVENT_STATE_START_REQUEST, SERVENT_STATE_START_PROCESSING, 1},
    {SERVENT_STATE_START_SUCCESS, SERVENT_STATE_TRANSMIT_REQUEST, 0},
    {SERVENT_STATE_START_FAILED, SERVENT_STATE_STOP_REQUEST, 0},
    {SERVENT_STATE_STOP_REQUEST, SERVENT_STATE_STOP_PROCESSING, 0},
    {SERVENT_STATE_STOP_PROCESSING, SERVENT_STATE_STOP_SUCCESS, 0},
}};

using Step = int32_t (CZnFileTransceiverThread::*)(CZnFtBaseServent*);
// Indexed by the state's number, so the order must match the SERVENT_STATE values: a row put in or
// left out shifts every step after it. Most steps check the state again and return 0 if it is not
// theirs.
constexpr std::array<Step, 26> kSteps = {
    &CZnFileTransceiverThread::RunServent_StateInit,                    // 0 INIT
    &CZnFileTransceiverThread::RunServent_StateIdle,                    // 1 STANDBY
    &CZnFileTransceiverThread::RunServent_StateQueued,                  // 2 QUEUED
    &CZnFileTransceiverThread::RunServent_StatePassOn,                  // 3 START_REQUEST
    &CZnFileTransceiverThread::RunServent_StateStartProcessing,         // 4 START_PROCESSING
    &CZnFileTransceiverThread::RunServent_StatePassOn,                  // 5 START_SUCCESS
    &CZnFileTransceiverThread::RunServent_StatePassOn,                  // 6 START_FAILED
    &CZnFileTransceiverThread::RunServent_StateTransmitRequest,         // 7 TRANSMIT_REQUEST
    &CZnFileTransceiverThread::RunServent_RunConnections,               // 8 TRANSMIT_PROCESSING
    &CZnFileTransceiverThread::RunServent_TransmitEnded,                // 9 TRANSMIT_SUCCESS
    &CZnFileTransceiverThread::RunServent_TransmitEnded,                // 10 TRANSMIT_FAILED
    &CZnFileTransceiverThread::RunServent_StatePassOn,                  // 11 STOP_REQUEST
    &CZnFileTransceiverThread::RunServent_StatePassOn,                  // 12 STOP_PROCESSING
    &CZnFileTransceiverThread::RunServent_StateStopSuccess,             // 13 STOP_SUCCESS
    &CZnFileTransceiverThread::RunServent_StateIdle, &CZnFileTransceiverThread::RunServent_StateIdle, // 14, 15
    &CZnFileTransceiverThread::RunServent_StateIdle, &CZnFileTransceiverThread::RunServent_StateIdle, &CZnFileTransceiverThread::RunServent_StateIdle, &CZnFileTransceiverThread::RunServent_StateIdle,
    &CZnFileTransceiverThread::RunServent_StateIdle, // 16 to 20: pause, never entered
    &CZnFileTransceiverThread::RunServent_StateIdle, &CZnFileTransceiverThread::RunServent_StateIdle, &CZnFileTransceiverThread::RunServent_StateIdle, &CZnFileTransceiverThread::RunServent_StateIdle,
    &CZnFileTransceiverThread::RunServent_StateIdle, // 21 to 25: delete, never entered
};

} // namespace

// Runs steps until one returns 0, leaves the servent unchanged, or the bound is reached. A step
// may move the state and still return 0, which puts the new state off to the next call. A Windows
// media server with attempts can go from INIT through START_REQUEST and START_PROCESSING to
// START_SUCCESS in one run; the step to TRANSMIT_REQUEST returns 0, so connecting begins with the
// next.
int32_t CZnFileTransceiverThread::RunServentState(CZnFtBaseServent* servent)
{
    if (!servent || !IsGlobalModuleRunning())
        return 0;
    for (int32_t steps = 0; steps < kMaxStepsPerRun; ++steps) {
        // Cleared before each step, so that the check below sees what this step changed and not
        // what an earlier one did.
        servent->ClearChanged();
        // On 0 the servent must not be touched again: RunServent_StateStopSuccess has just removed
        // it.
        if (RunServentStateIter(servent) == 0)
            return 0;
        // A step that returns 1 without a change, such as RunServent_RunConnections while the
        // stream is carried, would otherwise be repeated up to the bound.
        if (!servent->IsChanged())
            return 1;
    }
    return 1;
}

int32_t CZnFileTransceiverThread::RunServentStateIter(CZnFtBaseServent* servent)
{
    const int32_t state = servent->state;
    // A number outside the table has no step; the check also keeps the cast to size_t below from
    // turning a negative state into a huge index.
    if (state < 0 || state >= int32_t(kSteps.size()))
        return 0;
    return (this->*kSteps[size_t(state)])(servent);
}

int32_t CZnFileTransceiverThread::RunServent_StateInit(CZnFtBaseServent* servent)
{
    if (servent->state != SERVENT_STATE_INIT)
        return 0;
    // Peers pass through QUEUED, where an active one waits out its start delay; media servers
    // start at once. Any other kind stays in INIT.
    if (DynamicDownCast<CZnFtServent_Peer>(servent))
        servent->SetState(SERVENT_STATE_QUEUED);
    else if (DynamicDownCast<CZnFtServent_MediaServer>(servent))
        servent->SetState(SERVENT_STATE_START_REQUEST);
    else
        return 0;
    return 1;
}

int32_t CZnFileTransceiverThread::RunServent_StateQueued(CZnFtBaseServent* servent)
{
    if (servent->state != SERVENT_STATE_QUEUED)
        return 0;
    // The delay counts in whole seconds from the entry into this state: 2500 ms waits for 2
    // seconds, and anything under 1000 ms for 0. Peers that are not active ones have no delay
    // here.
    if (auto* peer = DynamicDownCast<CZnFtServent_ActivePeer>(servent))
        if (!HasSecondsElapsed(servent->stateTime, peer->startDelayMs / 1000))
            return 0;
    servent->SetState(SERVENT_STATE_START_REQUEST);
    return 0;
}

int32_t CZnFileTransceiverThread::RunServent_StatePassOn(CZnFtBaseServent* servent)
{
    for (const PassOn& pass : kPassOns)
        if (servent->state == pass.from) {
            servent->SetState(pass.to);
            return pass.result;
        }
    return 0;
}

// Ends the run and changes nothing, so a servent in one of these states stays there until
// something other than its own step moves it.
int32_t CZnFileTransceiverThread::RunServent_StateIdle(CZnFtBaseServent*) { return 0; }

int32_t CZnFileTransceiverThread::RunServent_StateStartProcessing(CZnFtBaseServent* servent)
{
    if (servent->state != SERVENT_STATE_START_PROCESSING)
        return 0;
    // The builders return 0 after setting START_FAILED themselves, and 1 once the list is filled
    // in.
    int32_t built = 0;
    if (DynamicDownCast<CZnFtServent_WindowsMediaServer>(servent))
        built = RunServent_StateStartProcessing_TypeWmServer(servent);
    else if (DynamicDownCast<CZnFtServent_ActivePeer>(servent))
        built = RunServent_StateStartProcessing_TypeActivePeer(servent);
    else {
        servent->SetState(SERVENT_STATE_START_FAILED);
        return 0;
    }
    if (built == 0)
        return 0;
    // BuildPeerAttempts reports no result, so a peer for which no attempt could be built is caught
    // here by its empty list.
    servent->SetState(servent->attempts.empty() ? SERVENT_STATE_START_FAILED : SERVENT_STATE_START_SUCCESS);
    return 1;
}

int32_t CZnFileTransceiverThread::RunServent_StateStartProcessing_TypeWmServer(CZnFtBaseServent* servent)
{
    auto* file = DynamicDownCast<CZnFtFile_LiveStream>(
        CZnObject::FindAncestor(servent, kServentToFileLevels, CZnFtFile_LiveStream::GetThisClass()));
    // Built from the file's source URL of the moment. After a redirect or a move to the next
    // source the servent comes back through START_REQUEST, and the list is made anew from the new
    // URL.
    if (!file || !BuildMediaServerAttempts(GetCurrentSourceUrl(*file), servent->attempts)) {
        servent->SetState(SERVENT_STATE_START_FAILED);
        return 0;
    }
    // The index may still point into the list of the source before, so the new list is begun at
    // its first attempt.
    servent->attemptIndex = 0;
    servent->attemptStart = 0;
    return 1;
}

int32_t CZnFileTransceiverThread::RunServent_StateStartProcessing_TypeActivePeer(CZnFtBaseServent* servent)
{
    auto* peer = DynamicDownCast<CZnFtServent_ActivePeer>(servent);
    auto* contact = peer ? DynamicDownCast<CZnKadContact>(peer->FindFirstChild(CZnKadContact::GetThisClass(), true))
                         : nullptr;
    // Without the peer's record there is nothing to try: the start fails rather
    // than leaving the servent in this state for good.
    if (!contact) {
        servent->SetState(SERVENT_STATE_START_FAILED);
        return 0;
    }
    BuildPeerAttempts(contact->GetContactInfo().addresses, peer->preferUdp != 0, servent->attempts);
    return 1;
}

void CZnFileTransceiverThread::BuildPeerAttempts(const ZnKadContactAddresses& peer, bool preferUdp,
                                                 ZnServentAttemptList& attempts)
{
    const ZnAppProfile& profile = GetAppProfile();
    // The view below holds a pointer to the profile's own addresses, not a copy, so the lock has
    // to last until BuildActivePeerAttempts has returned.
    const CZnScopedLock lock = profile.LockForReading();
    const ZnOwnNetworkView node{&profile.GetLocalContact().addresses, profile.IsIpv4Available(),
                                profile.IsIpv6Available(), AcceptsService(kPeerService)};
    BuildActivePeerAttempts(peer, node, preferUdp, attempts);
}

// Goes through the same attempt list as a real connection, so the targets match those
// TakePeerAttempt asks the ledger about. Address, port and UDP or not make up a target; an attempt
// that gives none is left out.
std::vector<ZnPeerAttemptTarget> CZnFileTransceiverThread::BuildPeerTargets(const ZnKadContactAddresses& peer)
{
    ZnServentAttemptList attempts;
    BuildPeerAttempts(peer, false, attempts);
    std::vector<ZnPeerAttemptTarget> targets;
    for (const ZnServentAddress& attempt : attempts) {
        ZnPeerAttemptTarget target;
        if (CZnPeerAttemptLedger::MakeTarget(attempt.address, attempt.port,
                                               attempt.method == ATTEMPT_METHOD_SHARE_UDP, target))
            targets.push_back(std::move(target));
    }
    return targets;
}

// Vouches for each target on the given host, compared as an exact string. If the peer has both a
// TCP and a UDP attempt there, both are vouched for, while targets on its other hosts are left
// alone.
void CZnFileTransceiverThread::VouchPeerAddresses(const ZnKadContactAddresses& peer, const std::string& host)
{
    const int64_t now = m_peerClock.Now();
    for (const ZnPeerAttemptTarget& target : BuildPeerTargets(peer))
        if (target.host == host)
            m_peerAttempts.Vouch(target, now);
}

// Creates the group at need, for a transmit about to begin. RunServent_RunConnections just looks
// it up, so running a servent does not make an empty group.
CZnFtBaseConnectionGroup* CZnFileTransceiverThread::GetServentConnectionGroup(CZnFtBaseServent* servent)
{
    return DynamicDownCast<CZnFtBaseConnectionGroup>(
        CZnContainerObject::FindOrCreateChild(servent, CZnFtBaseConnectionGroup::GetThisClass()));
}

int32_t CZnFileTransceiverThread::RunServent_StateTransmitRequest(CZnFtBaseServent* servent)
{
    if (servent->state != SERVENT_STATE_TRANSMIT_REQUEST)
        return 0;
    // TakePeerAttempt relies on this check: it casts the index to size_t without testing for a
    // negative one, and with an empty list it would leave the index at -1.
    if (servent->attemptIndex < 0 || size_t(servent->attemptIndex) >= servent->attempts.size())
        return 0;
    if (DynamicDownCast<CZnFtServent_ActivePeer>(servent) && !TakePeerAttempt(servent)) {
        // Every address left is one that did not answer and waits, or whose
        // host has had its share of attempts: the contact cannot be tried now.
        servent->transmitErrorType = TRANSMIT_ERROR_TYPE_UNRECOVERABLE;
        // RunServent_TransmitEnded_TypeActivePeer tells by this code that the ledger held the last
        // attempt back, and then records the peer as offline only if earlier attempts went out and
        // none was answered.
        servent->transmitErrorCode = kPeerAttemptHeldBack;
        servent->SetState(SERVENT_STATE_TRANSMIT_FAILED);
        return 1;
    }
    // Read after TakePeerAttempt, which may have moved the index past addresses that are held
    // back.
    const ZnServentAddress* attempt = servent->GetCurrentAttempt();
    const AttemptConnection* how = attempt ? FindAttemptConnection(attempt->method) : nullptr;
    CZnFtBaseConnectionGroup* group = how ? GetServentConnectionGroup(servent) : nullptr;
    // The group's hold is a reference, as for every connection of a master: the comm
    // pool's answers find only connections someone holds.
    auto* connection =
        group ? DynamicDownCast<CZnFtConnection_Stream>(CZnContainerObject::CreateChild(how->cls(), true, group))
              : nullptr;
    if (!connection)
        return 0;
    connection->m_connectionType = CZnMasterConnection::TYPE_ACTIVE;
    connection->m_transport = how->transport;
    connection->m_scramble = how->scramble;
    connection->m_connectTimeout = kConnectTimeoutMs;
    connection->m_addressFamilyWanted = attempt->familyHint;
    connection->m_remoteHost = attempt->address;
    connection->m_remotePort = attempt->port;
    connection->SetProtocol(how->protocol);
    // Cleared so that the end of this connection is not judged by the error of the attempt before.
    servent->transmitErrorType = TRANSMIT_ERROR_TYPE_INIT;
    servent->transmitErrorCode = 0;
    // RunServent_TransmitEnded measures from here: a transmit that lasted kStableTransmitSeconds
    // or more sets the counts of retries and fresh starts back to 0.
    servent->transmitStartTime = platform::Time64();
    servent->SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
    return 1;
}

// Moves the index to the first attempt the ledger lets begin, starting with the current one, and
// asks about no address after it. An attempt that gives no ledger target goes out without being
// asked about. False means that none from the current one on may begin now.
bool CZnFileTransceiverThread::TakePeerAttempt(CZnFtBaseServent* servent)
{
    const int64_t now = m_peerClock.Now();
    const auto* peer = DynamicDownCast<CZnFtServent_ActivePeer>(servent);
    const std::string noNamer;
    const std::string& namer = peer ? peer->namer : noNamer;
    for (; size_t(servent->attemptIndex) < servent->attempts.size(); ++servent->attemptIndex) {
        const ZnServentAddress& attempt = servent->attempts[size_t(servent->attemptIndex)];
        ZnPeerAttemptTarget target;
        if (!CZnPeerAttemptLedger::MakeTarget(attempt.address, attempt.port,
                                                attempt.method == ATTEMPT_METHOD_SHARE_UDP, target) ||
            m_peerAttempts.TryBegin(target, now, namer))
            return true;
        // The count belongs to the attempt being passed over; the next one gets its full number of
        // retries.
        servent->recoverableRetries = 0;
    }
    // Left on the last attempt, so that TryNextAttempt finds nothing further and the servent goes
    // on to its stop. With three attempts the index becomes 2, and 2 + 1 >= 3 ends the search.
    servent->attemptIndex = int32_t(servent->attempts.size()) - 1;
    return false;
}

// Has to be called while the connection still hangs below its servent and the servent is in
// TRANSMIT_PROCESSING; otherwise the end is not counted.
void CZnFileTransceiverThread::NotePeerAttemptEnd(CZnMasterConnection* connection)
{
    auto* share = DynamicDownCast<CZnFtConnection_ShareStream>(connection);
    // Two levels up: the connection's group, then the servent.
    auto* peer = DynamicDownCast<CZnFtServent_ActivePeer>(CZnObject::GetAncestor(connection, 2));
    // Only an end of the connection's own: a stop this node asked for says
    // nothing of the address.
    if (!share || !peer || peer->state != SERVENT_STATE_TRANSMIT_PROCESSING ||
        connection->m_connectionType != CZnMasterConnection::TYPE_ACTIVE || share->share.stoppedHere)
        return;
    // Admission is looked at first, so a peer that answered and then admitted this node counts as
    // Admitted; Refused is an answer without admission.
    const ZnPeerAttemptEnd end = share->share.peerAdmitted   ? ZnPeerAttemptEnd::Admitted
                                 : share->share.peerAnswered ? ZnPeerAttemptEnd::Refused
                                                             : ZnPeerAttemptEnd::Silent;
    if (end == ZnPeerAttemptEnd::Silent) {
        ++peer->silentAttempts;
    } else {
        // Stays set for later attempts. After two silent ends and one refusal, silentAttempts is
        // 2, yet the peer is not taken for unanswered when the servent ends.
        peer->answeredAttempts = true;
        m_candidateTurns.NoteAnswered(peer->namer, m_peerClock.Now());
    }
    ZnPeerAttemptTarget target;
    // Must give the same target TakePeerAttempt began: host and port were copied from the attempt,
    // and the UDP stream transport stands for ATTEMPT_METHOD_SHARE_UDP.
    if (CZnPeerAttemptLedger::MakeTarget(connection->m_remoteHost, connection->m_remotePort,
                                           connection->m_transport == kUdpStream, target))
        m_peerAttempts.NoteEnd(target, end, m_peerClock.Now(), peer->namer);
}

int32_t CZnFileTransceiverThread::RunServent_RunConnections(CZnFtBaseServent* servent)
{
    if (servent->state != SERVENT_STATE_TRANSMIT_PROCESSING)
        return 0;
    auto* group = DynamicDownCast<CZnFtBaseConnectionGroup>(
        servent->FindFirstChild(CZnFtBaseConnectionGroup::GetThisClass(), true));
    if (!group)
        return 1;
    // A connection that stops runs the servent's machine again, which may add a
    // connection to the group or take one out: walk a copy and skip what left.
    std::vector<CZnObject*> connections;
    for (CZnObject* child = group->GetFirstChild(); child; child = group->GetNextChild(child))
        connections.push_back(child);
    // IsChild comes before any use of the pointer, since a connection that left the group may no
    // longer exist. Connections added during the walk are not in the copy and wait for a later
    // run.
    for (CZnObject* child : connections)
        if (group->IsChild(child))
            if (auto* connection = DynamicDownCast<CZnBaseConnection>(child))
                RunConnectionState(connection);
    return 1;
}

int32_t CZnFileTransceiverThread::RunServent_StateStopSuccess(CZnFtBaseServent* servent)
{
    if (servent->state != SERVENT_STATE_STOP_SUCCESS)
        return 0;
    servent->SetState(SERVENT_STATE_STOPPED);
    // The servent may be gone after this call, so the state is set before it, and the 0 returned
    // keeps RunServentState from asking the servent whether it changed.
    RemoveObject(servent);
    return 0;
}
