// What an outgoing servent does when its connection ended: the same attempt
// again, the next attempt, the next source URL, a restart after a redirect, or
// a fresh start from the file's own source after a pause. Redirects are
// counted, recoverable retries and fresh starts wait longer each time in a row.
#include "core/ZnTimeUtils.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup_Offline.h"
#include "kad/ZnKadContact_Offline.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtTreeLevels.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnectionRecoveryHelperObject.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnServentRetryRules.h"

namespace {

constexpr uint32_t kOfflineMinTtlSeconds = 3600;
// The transmit error type with no name: go on with a new connection.
constexpr int32_t kContinueOnNewConnection = 1;

enum class Retry { Wait, Again, GiveUp };

// A recoverable end: the same attempt again after a pause that grows with each
// one in a row, until there have been too many.
Retry RetryRecoverable(CZnFtBaseServent* servent)
{
    const int32_t next = servent->recoverableRetries + 1;
    if (next > kMaxRecoverableRetries)
        return Retry::GiveUp;
    if (!HasSecondsElapsed(servent->stateTime, RecoverableRetryPauseSeconds(next)))
        return Retry::Wait;
    servent->recoverableRetries = next;
    servent->SetState(SERVENT_STATE_TRANSMIT_REQUEST);
    return Retry::Again;
}

bool TryNextAttempt(CZnFtBaseServent* servent)
{
    if (size_t(servent->attemptIndex) + 1 >= servent->attempts.size())
        return false;
    ++servent->attemptIndex;
    servent->recoverableRetries = 0;
    servent->SetState(SERVENT_STATE_TRANSMIT_REQUEST);
    return true;
}

void EmptyServentCaches(CZnFtBaseServent* servent)
{
    for (const ZnRuntimeClass* cls :
         {CZnFtStreamCacheGroup_In::GetThisClass(), CZnFtStreamCacheGroup_Out::GetThisClass()})
        if (auto* group = DynamicDownCast<CZnContainerObject>(servent->FindFirstChild(cls, true)))
            group->DeleteAllChildren();
}

void KeepOffline(CZnKadContact_Offline* offline, const ZnKadContactInfo& record)
{
    offline->SetContactInfo(record);
    offline->GetContactInfo().timeToLive = std::max(record.timeToLive, kOfflineMinTtlSeconds);
    offline->SetOfflineTime(platform::Time64());
}

// Records a peer none of whose attempts worked among the file's offline peers;
// a record already there is replaced only by a fresher one.
void RecordOfflinePeer(CZnFtServent_ActivePeer* peer, CZnFtFile_LiveStream* file)
{
    auto* contact = DynamicDownCast<CZnKadContact>(peer->FindFirstChild(CZnKadContact::GetThisClass(), true));
    auto* group = DynamicDownCast<CZnKadContactGroup_Offline>(
        CZnContainerObject::FindOrCreateChild(file, CZnKadContactGroup_Offline::GetThisClass()));
    if (!contact || !group)
        return;
    const ZnKadContactInfo& record = contact->GetContactInfo();
    CZnKadContact* known = group->FindContact(record.contactId);
    if (!known) {
        if (auto* offline = DynamicDownCast<CZnKadContact_Offline>(
                CZnContainerObject::CreateChild(CZnKadContact_Offline::GetThisClass(), false, group)))
            KeepOffline(offline, record);
    } else if (record.age < known->GetContactInfo().age) {
        if (auto* offline = DynamicDownCast<CZnKadContact_Offline>(known))
            KeepOffline(offline, record);
        else
            known->SetContactInfo(record);
    }
}

} // namespace

int32_t CZnFileTransceiverThread::RunServent_TransmitEnded(CZnFtBaseServent* servent)
{
    if (servent->state != SERVENT_STATE_TRANSMIT_SUCCESS && servent->state != SERVENT_STATE_TRANSMIT_FAILED)
        return 0;
    auto* file = DynamicDownCast<CZnFtBaseFile>(
        CZnObject::FindAncestor(servent, kServentToFileLevels, CZnFtBaseFile::GetThisClass()));
    if (!file)
        return 0;
    if (file->command != FILE_COMMAND_STANDBY || file->state != FILE_STATE_RUNNING ||
        DynamicDownCast<CZnFtServent_PassivePeer>(servent) || DynamicDownCast<CZnFtServent_Broadcast>(servent)) {
        servent->SetState(SERVENT_STATE_STOP_REQUEST);
        return 1;
    }
    // A connection that carried the stream for a while was a success: the
    // counts of retries in a row start over.
    if (servent->transmitStartTime != 0 && servent->stateTime - servent->transmitStartTime >= kStableTransmitSeconds) {
        servent->recoverableRetries = 0;
        servent->freshStarts = 0;
    }
    auto* liveStream = DynamicDownCast<CZnFtFile_LiveStream>(file);
    if (DynamicDownCast<CZnFtServent_ActivePeer>(servent))
        return liveStream ? RunServent_TransmitEnded_TypeActivePeer(servent, liveStream) : 0;
    if (DynamicDownCast<CZnFtServent_MediaServer>(servent))
        return liveStream ? RunServent_TransmitEnded_TypeMediaServer(servent, liveStream) : 0;
    return 0;
}

int32_t CZnFileTransceiverThread::RunServent_TransmitEnded_TypeActivePeer(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file)
{
    switch (servent->transmitErrorType) {
    case TRANSMIT_ERROR_TYPE_RECOVERABLE: {
        const Retry retry = RetryRecoverable(servent);
        if (retry == Retry::Wait)
            return 0;
        if (retry == Retry::Again)
            return 1;
        break;
    }
    case TRANSMIT_ERROR_TYPE_TERMINATED: servent->SetState(SERVENT_STATE_STOP_REQUEST); return 1;
    default: break;
    }
    if (TryNextAttempt(servent))
        return 1;
    // A servent whose attempts were all held back by the ledger tried nothing:
    // its contact may well be up (a node being connected already uses up its
    // host's attempts). One whose earlier attempts went out and got no answer
    // found it down all the same, whatever held its last one back.
    auto* peer = static_cast<CZnFtServent_ActivePeer*>(servent);
    if (servent->transmitErrorCode != kPeerAttemptHeldBack || (peer->silentAttempts > 0 && !peer->answeredAttempts))
        RecordOfflinePeer(peer, file);
    // The namer of a contact whose attempts went out and none got an answer
    // loses its turn before others (CZnFtCandidateTurns).
    if (peer->silentAttempts > 0 && !peer->answeredAttempts)
        m_candidateTurns.NoteUnanswered(peer->namer, m_peerClock.Now());
    servent->SetState(SERVENT_STATE_STOP_REQUEST);
    return 1;
}

int32_t CZnFileTransceiverThread::RunServent_TransmitEnded_TypeMediaServer(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file)
{
    const int32_t type = servent->transmitErrorType;
    if (type != kContinueOnNewConnection)
        if (CZnObject* recovery = servent->FindFirstChild(CZnFtConnectionRecoveryHelperObject::GetThisClass(), true))
            servent->DeleteChild(recovery);

    bool giveUpSource = false;
    switch (type) {
    case kContinueOnNewConnection: servent->SetState(SERVENT_STATE_TRANSMIT_REQUEST); return 1;
    case TRANSMIT_ERROR_TYPE_RECOVERABLE: {
        const Retry retry = RetryRecoverable(servent);
        if (retry == Retry::Wait)
            return 0;
        if (retry == Retry::Again)
            return 1;
        break;
    }
    case TRANSMIT_ERROR_TYPE_RESTART:
        // The sources were replaced by a redirect or a playlist. Past the limit
        // the chain is taken for a loop and the servent starts over after a pause.
        if (file->redirectCount <= kMaxServentRedirects) {
            servent->transmitErrorType = TRANSMIT_ERROR_TYPE_INIT;
            servent->transmitErrorCode = 0;
            servent->recoverableRetries = 0;
            servent->SetState(SERVENT_STATE_START_REQUEST);
            return 1;
        }
        giveUpSource = true;
        break;
    case TRANSMIT_ERROR_TYPE_TERMINATED: servent->SetState(SERVENT_STATE_STOP_REQUEST); return 1;
    default: break;
    }

    if (!giveUpSource && TryNextAttempt(servent)) {
        // the next attempt of this source
    } else if (!giveUpSource && !file->IsCursorAtLastSource()) {
        file->AdvanceSourceCursor();
        servent->recoverableRetries = 0;
        servent->SetState(SERVENT_STATE_START_REQUEST);
    } else {
        if (!HasSecondsElapsed(servent->stateTime, FreshStartPauseSeconds(servent->freshStarts)))
            return 0;
        ++servent->freshStarts;
        servent->recoverableRetries = 0;
        file->redirectCount = 0;
        file->ClearSources();
        file->refererUrl.clear();
        servent->SetState(SERVENT_STATE_START_REQUEST);
    }
    EmptyServentCaches(servent);
    return 1;
}
