// The file command machine: each step looks at the pair (command, state) of a
// file and moves the state one stage on; a running live-stream file's step is the
// live-stream tick.
#include "transceiver/ZnFileTransceiverThread.h"

#include <array>

#include "core/ZnDebugFlags.h"
#include "kad/ZnKadFileAlias.h"
#include "net/ZnMasterConnection.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace {

// Moves a file through its life by at most one state per call: RunFileIter checks that work may go
// on, the command picks a step, and the step switches on the state. Steps return 1 after progress
// and 0 when at rest, waiting or in an unexpected pair, which Impossible flags; the last delete
// step also returns 0. Start and stop finish by setting the command back to standby, under which a
// running live stream does its work. Stop and delete share the stopping states and cannot leave
// them until StopFileServents finds no servent left.
int32_t Impossible(const char* what) {
    ZN_DEBUG_FLAG(what);
    return 0;
}

} // namespace

int32_t CZnFileTransceiverThread::RunFileIter(CZnFtBaseFile* file) {
    // Once the global module is no longer running, no command advances, stop and delete included.
    if (!file || !IsGlobalModuleRunning())
        return 0;
    return RunFileCommand(file);
}

int32_t CZnFileTransceiverThread::RunFileCommand(CZnFtBaseFile* file) {
    switch (file->command) {
    case FILE_COMMAND_STANDBY: return RunFile_CommandStandby(file);
    case FILE_COMMAND_START: return RunFile_CommandStart(file);
    case FILE_COMMAND_STOP: return RunFile_CommandStop(file);
    case FILE_COMMAND_DELETE: return RunFile_CommandDelete(file);
    default: return Impossible("file command without a step");
    }
}

int32_t CZnFileTransceiverThread::RunFile_CommandStandby(CZnFtBaseFile* file) {
    switch (file->state) {
    // A fresh file settles into STOPPED even when nobody has given it a command.
    case FILE_STATE_INIT: file->SetState(FILE_STATE_STOPPED); return 1;
    case FILE_STATE_STOPPED: return 0;
    case FILE_STATE_RUNNING:
        if (auto* live = DynamicDownCast<CZnFtFile_LiveStream>(file))
            return RunFile_CommandStandby_StateRunning_TypeLiveStream(live);
        return Impossible("running file that is not a live stream");
    default: return Impossible("standby file in a transition state");
    }
}

// Each call advances one state, so a file in INIT or STOPPED is RUNNING after four calls:
// START_REQUEST, START_PROCESSING, START_SUCCESS, RUNNING. The live-stream tick begins with the
// call after that.
int32_t CZnFileTransceiverThread::RunFile_CommandStart(CZnFtBaseFile* file) {
    switch (file->state) {
    case FILE_STATE_INIT:
    case FILE_STATE_STOPPED: file->SetState(FILE_STATE_START_REQUEST); return 1;
    case FILE_STATE_START_REQUEST: file->SetState(FILE_STATE_START_PROCESSING); return 1;
    case FILE_STATE_START_PROCESSING:
        // The reset comes before RUNNING, so the first tick finds no sources, counters or servent
        // groups of an earlier run.
        if (auto* live = DynamicDownCast<CZnFtFile_LiveStream>(file))
            ResetLiveStream(live);
        file->SetState(FILE_STATE_START_SUCCESS);
        return 1;
    case FILE_STATE_START_SUCCESS:
        file->SetState(FILE_STATE_RUNNING);
        // The command has to change together with the state: RUNNING has no case under START, and
        // the tick is reached through STANDBY alone.
        file->SetCommand(FILE_COMMAND_STANDBY);
        return 1;
    default: return Impossible("start of a file in a state that cannot start");
    }
}

// Common part of stop and delete. It returns 1 when the state moved, 0 while servents are still
// closing, and -1 when the state is not one of its own. Both callers test for >= 0 and handle the
// remaining states themselves, so the 0 of a wait must stay distinct from -1.
int32_t CZnFileTransceiverThread::RunFile_StoppingStep(CZnFtBaseFile* file, bool deleting) {
    switch (file->state) {
    case FILE_STATE_RUNNING: file->SetState(FILE_STATE_STOP_REQUEST); return 1;
    case FILE_STATE_STOP_REQUEST: file->SetState(FILE_STATE_STOP_PROCESSING); return 1;
    case FILE_STATE_STOP_PROCESSING:
        // The state stays at STOP_PROCESSING while this is false, so the servents are asked again
        // on each call until none is left. What follows may then drop the groups and caches
        // without a servent still using them.
        if (!StopFileServents(file))
            return 0;
        // A deleted file gives up its stream caches here and keeps its other children until it
        // goes itself. A stopped live stream is fully reset instead, since it can be started
        // again.
        if (deleting) {
            if (CZnObject* caches = file->FindFirstChild(CZnFtBaseStreamCacheGroup::GetThisClass(), true))
                file->DeleteChild(caches);
        } else if (auto* live = DynamicDownCast<CZnFtFile_LiveStream>(file)) {
            ResetLiveStream(live);
        }
        file->SetState(FILE_STATE_STOP_SUCCESS);
        return 1;
    default: return -1;
    }
}

int32_t CZnFileTransceiverThread::RunFile_CommandStop(CZnFtBaseFile* file) {
    if (const int32_t stepped = RunFile_StoppingStep(file, false); stepped >= 0)
        return stepped;
    switch (file->state) {
    // Unlike delete, which passes through STOPPED with its command kept, stop hands the file back
    // to standby here, and it rests until the next command.
    case FILE_STATE_STOP_SUCCESS:
        file->SetState(FILE_STATE_STOPPED);
        file->SetCommand(FILE_COMMAND_STANDBY);
        return 1;
    case FILE_STATE_STOPPED: return 0;
    default: return Impossible("stop of a file in a state that cannot stop");
    }
}

// Keeps the DELETE command throughout, so STOPPED is a stage on the way rather than the end. A
// running file without servents is DELETED on the eighth call: four calls to reach STOPPED, then
// DELETE_REQUEST, DELETE_PROCESSING, DELETE_SUCCESS and DELETED.
int32_t CZnFileTransceiverThread::RunFile_CommandDelete(CZnFtBaseFile* file) {
    if (const int32_t stepped = RunFile_StoppingStep(file, true); stepped >= 0)
        return stepped;
    switch (file->state) {
    case FILE_STATE_STOP_SUCCESS: file->SetState(FILE_STATE_STOPPED); return 1;
    case FILE_STATE_STOPPED: file->SetState(FILE_STATE_DELETE_REQUEST); return 1;
    case FILE_STATE_DELETE_REQUEST: file->SetState(FILE_STATE_DELETE_PROCESSING); return 1;
    case FILE_STATE_DELETE_PROCESSING: file->SetState(FILE_STATE_DELETE_SUCCESS); return 1;
    case FILE_STATE_DELETE_SUCCESS:
    case FILE_STATE_DELETE_FAILED:
        // The state is set while the group's pin still holds the file; after RemoveObject nothing
        // here touches it.
        file->SetState(FILE_STATE_DELETED);
        // The group's pin goes with it; the collector deletes the file once no
        // other thread pins it, until then it rests here as deleted.
        RemoveObject(file);
        return 0;
    case FILE_STATE_DELETED: return 0;
    default: return Impossible("delete of a file in a state that cannot stop");
    }
}

int32_t CZnFileTransceiverThread::RunFile_CommandStandby_StateRunning_TypeLiveStream(CZnFtFile_LiveStream* file) {
    using Check = int32_t (CZnFileTransceiverThread::*)(CZnFtFile_LiveStream*);
    // The array order is the order of work within a tick. The size must match the number of
    // entries: a larger one would leave null member pointers at the end, which the loop would
    // call.
    static constexpr std::array<Check, 20> kChecks = {
        &CZnFileTransceiverThread::RunLiveStream_CheckTime,
        &CZnFileTransceiverThread::RunLiveStream_CheckSendStreamCacheList,
        &CZnFileTransceiverThread::RunLiveStream_CheckSendStreamBlockMap,
        &CZnFileTransceiverThread::RunLiveStream_CheckRelayMessage,
        &CZnFileTransceiverThread::RunLiveStream_CheckStartOnDemand,
        &CZnFileTransceiverThread::RunLiveStream_CheckIterateAttribute,
        &CZnFileTransceiverThread::RunLiveStream_CheckIterateMessage,
        &CZnFileTransceiverThread::RunLiveStream_CheckIterateOfflineContact,
        &CZnFileTransceiverThread::RunLiveStream_CheckIterateCandidateContact,
        &CZnFileTransceiverThread::ConnectCandidateContacts,
        // The active stream is chosen before its window is adjusted, so that a
        // stream made current is ready and asked for in the same pass.
        &CZnFileTransceiverThread::RunLiveStream_CheckSetActiveStream,
        &CZnFileTransceiverThread::RunLiveStream_CheckAdjustCache,
        &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession,
        &CZnFileTransceiverThread::RunLiveStream_CheckStartActivePeer,
        &CZnFileTransceiverThread::RunLiveStream_CheckRunServent,
        &CZnFileTransceiverThread::RunLiveStream_CheckCancelStreamPacketGroupRequest,
        &CZnFileTransceiverThread::RunLiveStream_CheckCancelStreamPacketGroupTransfer,
        &CZnFileTransceiverThread::RunLiveStream_CheckSendStreamPacketGroupRequest,
        &CZnFileTransceiverThread::RunLiveStream_CheckSendStreamPacketGroupData,
        &CZnFileTransceiverThread::RunLiveStream_CheckCollectGarbage,
    };
    // The checks' results are dropped, so no check can keep a later one from running, and the tick
    // reports 1 even when none of them found work.
    for (Check check : kChecks)
        (this->*check)(file);
    return 1;
}


bool CZnFileTransceiverThread::StopFileServents(CZnFtBaseFile* file) {
    auto* groups = DynamicDownCast<CZnFtBaseServentGroupGroup>(
        file->FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), true));
    if (!groups)
        return true;
    int32_t servents = 0;
    for (CZnObject* group = groups->GetFirstChild(); group; group = groups->GetNextChild(group)) {
        auto* servantGroup = DynamicDownCast<CZnFtBaseServentGroup>(group);
        if (!servantGroup)
            continue;
        // Counted before the servents are stopped, so a pass that finds two returns false even if
        // both end during it. A later pass that finds the groups empty returns true.
        servents += servantGroup->GetCount();
        CZnObject* next = nullptr;
        for (CZnObject* child = servantGroup->GetFirstChild(); child; child = next) {
            // Taken before the child is stopped, so the walk goes on even if stopping takes the
            // servent out of its group.
            next = servantGroup->GetNextChild(child);
            if (auto* servent = DynamicDownCast<CZnFtBaseServent>(child))
                StopServentConnections(servent);
        }
    }
    return servents == 0;
}

// Called again on each pass while the file is stopping, so repeating it must do no harm:
// connections already past CONNECTED keep their state, and a stop under way is not begun again.
void CZnFileTransceiverThread::StopServentConnections(CZnFtBaseServent* servent) {
    using C = CZnMasterConnection;
    if (auto* connections = DynamicDownCast<CZnFtBaseConnectionGroup>(
            servent->FindFirstChild(CZnFtBaseConnectionGroup::GetThisClass(), true))) {
        CZnObject* next = nullptr;
        for (CZnObject* child = connections->GetFirstChild(); child; child = next) {
            next = connections->GetNextChild(child);
            auto* connection = DynamicDownCast<C>(child);
            if (!connection)
                continue;
            // The peer's address did not fail: this node ends the attempt.
            if (auto* share = DynamicDownCast<CZnFtConnection_ShareStream>(connection))
                share->share.stoppedHere = true;
            // An attempt that has not got as far as connecting or accepting is ended directly with
            // STOP_SUCCESS. From CONNECT_WAIT, ACCEPT_WAIT or CONNECTED the connection has to go
            // through STOP_REQUEST first.
            switch (connection->GetConnectionState()) {
            case C::STATE_INIT:
            case C::STATE_STANDBY:
            case C::STATE_QUEUED:
            case C::STATE_RESOLVE_WAIT: connection->SetConnectionState(C::STATE_STOP_SUCCESS); break;
            case C::STATE_CONNECT_WAIT:
            case C::STATE_ACCEPT_WAIT:
            case C::STATE_CONNECTED: connection->SetConnectionState(C::STATE_STOP_REQUEST); break;
            default: break;
            }
        }
    }
    // A servent that has not opened its connection yet (one waiting its
    // staggered start, or about to make its next attempt) stops at once rather
    // than opening one only to close it again.
    if (servent->state < SERVENT_STATE_TRANSMIT_PROCESSING)
        servent->SetState(SERVENT_STATE_STOP_REQUEST);
    // Run at once so the servent reacts in this pass. One already in TRANSMIT_PROCESSING keeps its
    // state above; RunConnection_StateStopSuccess moves it to TRANSMIT_FAILED when its connection
    // ends.
    RunServentState(servent);
}

// Used at both ends of a run: while starting, and while stopping after StopFileServents has found
// no servents. A field that holds the state of one run belongs here, or its value carries over
// into the next start.
void CZnFileTransceiverThread::ResetLiveStream(CZnFtFile_LiveStream* file) {
    file->sourceGroups.clear();
    file->sourceGroupIndex = 0;
    file->sourceUrlIndex = 0;
    file->refererUrl.clear();
    file->sourceAnswer.clear(); // a new start has not heard its source yet
    file->sourceUnreadable = false;
    file->cacheList.Clear();
    file->redirectCount = 0;
    file->cacheListCheckTime = 0;
    file->adjustCacheClock = 0;
    file->relayPass = {};
    file->relayNews = false;
    file->onDemandShare = {};
    file->relayList.clear();
    file->sendList.clear();
    file->sendCandidates.clear();
    file->lastRequestValue = 0;
    file->totalRequestsIn = file->totalRequestsOut = 0;
    file->completedRequestsIn = file->completedRequestsOut = 0;
    file->ResetSwarmStatistics();
    // Every child but the Kad alias: servent groups, caches, messages, contacts.
    CZnObject* next = nullptr;
    for (CZnObject* child = file->GetFirstChild(); child; child = next) {
        // Read first, because the child may be deleted below and could no longer lead to its
        // sibling. The alias is spared so the attributes read through it outlive a stop and a
        // restart.
        next = file->GetNextChild(child);
        if (!DynamicDownCast<CZnKadFileAlias>(child))
            file->DeleteChild(child);
    }
}
