/*
 * Runs the file transfer module as a message-driven thread: requests, answers and timers all work
 * on one list of open files. A slow pass steps each file and the accepted connections and then
 * saves the store, a fast pass steps files that are not on standby and the broadcast connections,
 * and a third exchanges file aliases with the Kad module. The passes do nothing until the global
 * module runs, and the first two are also taken between messages when their timers fall behind.
 * Stored files are loaded after the base class's start and saved before the files are released.
 */
#include "transceiver/ZnFileTransceiverThread.h"

#include <memory>

#include "core/ZnDebugFlags.h"
#include "core/ZnDumpWriter.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnReplyRouting.h"
#include "core/ZnTrace.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnParamMessageWithFileGroup.h"
#include "net/ZnConnectionProtocol.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "platform/Window.h"
#include "transceiver/ZnFtConnectionRecoveryHelperObject.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFileAliasParams.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtKadAliasUpkeep.h"

using namespace platform;

ZN_IMPLEMENT_DYNCREATE(CZnFileTransceiverThread, CZnBaseMasterModuleThread)

CZnFileTransceiverThread::CZnFileTransceiverThread() {
    // The recovery marker is looked up by class while connections run.
    CZnFtConnectionRecoveryHelperObject::GetThisClass();
}

CZnFileTransceiverThread::~CZnFileTransceiverThread() {
    m_files.ReleaseDescendants();
    m_files.DeleteAllChildren();
    m_connectionGroups.DeleteAllChildren();
}

bool CZnFileTransceiverThread::IsGlobalModuleRunning() {
    return GetGlobalModuleThread().GetState() == CZnBaseModuleThread::kRunning;
}

CZnBaseModuleThread* CZnFileTransceiverThread::GetKadModule() {
    return GetGlobalModuleThread().GetModule(CZnGlobalModuleThread::kKadNet);
}

bool CZnFileTransceiverThread::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                    LRESULT& result, uint32_t mapId) {
    // Only message map 0 is served here; other maps are reported as not handled.
    if (mapId != 0)
        return false;
    // A message posted to the thread itself carries no window. Window messages, and thread
    // messages not listed below, go on to the base class.
    if (hwnd == 0) {
        using Handler = LRESULT (CZnFileTransceiverThread::*)(WPARAM);
        // The common handler type takes only wParam, so a case that fits it just picks a method,
        // and the call is made in one place after the switch.
        Handler handler = nullptr;
        switch (int32_t(message)) {
        case MSG_PUBLISH_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnPublishFileRequest; break;
        case MSG_OPEN_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnOpenFileRequest; break;
        case MSG_OPEN_FILE_LIST_REQUEST: handler = &CZnFileTransceiverThread::OnOpenFileListRequest; break;
        case MSG_MODIFY_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnModifyFileRequest; break;
        case MSG_START_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnStartFileRequest; break;
        case MSG_STOP_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnStopFileRequest; break;
        case MSG_DELETE_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnDeleteFileRequest; break;
        case MSG_PLAY_FILE_REQUEST:
        case MSG_PAUSE_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnPlayOrPauseFileRequest; break;
        case MSG_LIST_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnListFileRequest; break;
        case MSG_LIST_SINGLE_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnListSingleFileRequest; break;
        case MSG_LIST_MULTIPLE_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnListMultipleFileRequest; break;
        case MSG_FIND_SINGLE_FILE_REQUEST: handler = &CZnFileTransceiverThread::OnFindSingleFileRequest; break;
        case MSG_RETRIEVE_OWNER_NAME_LIST_REQUEST:
            handler = &CZnFileTransceiverThread::OnRetrieveOwnerNameListRequest;
            break;
        case MSG_INSERT_PEER_LIST_REQUEST: handler = &CZnFileTransceiverThread::OnInsertPeerListRequest; break;
        case MSG_SYNC_FILE_RESPONSE: handler = &CZnFileTransceiverThread::OnSyncFileResponse; break;
        case MSG_REPORT_SEARCH_FILE_DETAIL_RESULT_REQUEST:
            handler = &CZnFileTransceiverThread::OnReportSearchFileDetailResultRequest;
            break;
        case MSG_REPORT_SEARCH_FILE_SOURCE_RESULT_REQUEST:
            handler = &CZnFileTransceiverThread::OnReportSearchFileSourceResultRequest;
            break;
        case MSG_REFRESH_FILE_DETAIL_REQUEST: handler = &CZnFileTransceiverThread::OnRefreshFileDetailRequest; break;
        // These five answers share a handler that tells them apart by the message id, so they
        // cannot go through the one-argument pointer.
        case MSG_SEARCH_FILE_DETAIL_RESPONSE:
        case MSG_SEARCH_FILE_SOURCE_RESPONSE:
        case MSG_STORE_KEYWORD_RESPONSE:
        case MSG_STORE_FILE_SOURCE_RESPONSE:
        case MSG_STORE_FILE_DETAIL_RESPONSE:
            result = OnKadSessionEndNotify(message, wParam);
            return true;
        case MSG_QUERY_FILE_DETAIL_REQUEST:
        case MSG_QUERY_FILE_SERVENT_DETAIL_REQUEST:
            result = OnQueryFileDetailRequest(message, wParam);
            return true;
        default: break;
        }
        if (handler) {
            result = (this->*handler)(wParam);
            return true;
        }
    }
    return CZnBaseMasterModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

uint32_t CZnFileTransceiverThread::ExitInstance() {
    // Saving has to come before InternalStop, which deletes the files the store is written from. A
    // failed save is only logged and does not hold up the exit.
    if (!InternalSaveConfig())
        WriteDebugDump(u"CZnFileTransceiverThread: the store of open files was not saved; the old store stays");
    InternalStop();
    // This calls CZnCustomThread directly, past CZnBaseMasterModuleThread; the stop itself was
    // already done by the line above.
    return CZnCustomThread::ExitInstance();
}

bool CZnFileTransceiverThread::InternalStart() {
    ZN_TRACE();
    if (!CZnBaseMasterModuleThread::InternalStart())
        return false;
    struct Policy {
        int32_t transport;
        int32_t service;
        int32_t flag;
    };
    static constexpr Policy kPolicies[] = {
        {ZN_POLICY_TRANSPORT_UDP_STREAM, kPeerService, 1},
        {ZN_POLICY_TRANSPORT_TCP, kPeerService, 1},
        {ZN_POLICY_TRANSPORT_TCP, kPlayerService, 4},
        {ZN_POLICY_TRANSPORT_TCP, kFlashService, 6},
    };
    // A service that is not accepted is passed over, while a failed registration of an accepted
    // one fails the whole start. The peer service has two rows, so it can be reached over both
    // transports.
    for (const Policy& policy : kPolicies)
        if (AcceptsService(policy.service) &&
            !RegisterAcceptConnectionPolicy(policy.transport, policy.service, policy.flag, u""))
            return false;
    // The passes' periods count from the start, as their timers' do.
    m_runPassTick = m_fastPassTick = GetTickCount();
    return SetTimers({{TIMER_RUN_FILE, kRunFilePeriodMs},
                      {TIMER_FAST_RUN_FILE, kFastRunFilePeriodMs},
                      {TIMER_SYNC_FILE, kSyncFilePeriodMs}});
}

bool CZnFileTransceiverThread::InternalStop() {
    ZN_TRACE();
    // The timers go first, so that none of them starts a pass while the files and connections are
    // being taken down.
    DestroyTimerThreads();
    DoGarbageCollect();
    m_files.ReleaseDescendants();
    m_files.DeleteAllChildren();
    m_connectionGroups.ReleaseDescendants();
    m_connectionGroups.DeleteAllChildren();
    return CZnBaseMasterModuleThread::InternalStop();
}

void CZnFileTransceiverThread::InternalDumpInfo(ZnStringList& lines, uint32_t flags) {
    CZnBaseMasterModuleThread::InternalDumpInfo(lines, flags);
    m_connectionGroups.Dump(lines, flags);
    m_files.Dump(lines, flags);
}

LRESULT CZnFileTransceiverThread::OnTimer(UINT message, UINT_PTR timerId, LPARAM lParam, bool& handled) {
    switch (int32_t(timerId)) {
    case TIMER_RUN_FILE: OnTimer_RunFile(); return 0;
    case TIMER_FAST_RUN_FILE: OnTimer_FastRunFile(); return 0;
    case TIMER_SYNC_FILE: OnTimer_SyncFile(); return 0;
    default: return CZnBaseMasterModuleThread::OnTimer(message, timerId, lParam, handled);
    }
}

LRESULT CZnFileTransceiverThread::OnStartRequest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    const LRESULT result = CZnBaseMasterModuleThread::OnStartRequest(message, wParam, lParam, handled);
    // The load comes after the base class has handled the request, and the answer stays the base
    // class's result whatever the load does.
    RealLoadConfig();
    return result;
}

LRESULT CZnFileTransceiverThread::OnFirstRunNotify(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    const LRESULT result = CZnBaseMasterModuleThread::OnFirstRunNotify(message, wParam, lParam, handled);
    // The notification carries a thread id, and only the one from the global module matters. The
    // passes return early until that module runs, so this gives the files their first step and
    // alias exchange without waiting for a timer period.
    if (uint32_t(wParam) == GetGlobalModuleThread().GetThreadId()) {
        OnTimer_RunFile();
        OnTimer_SyncFile();
    }
    return result;
}

int32_t CZnFileTransceiverThread::GetConnectionServiceType(CZnMasterConnection* connection) {
    // Peer connections are the only kind recognised here. Any other gives 0, which is none of the
    // service types as far as this method reports, and leaves a debug flag.
    if (DynamicDownCast<CZnFtConnection_ShareStream>(connection))
        return kPeerService;
    ZN_DEBUG_FLAG("service of a connection that is not a peer connection");
    return 0;
}

// --- passes ---

void CZnFileTransceiverThread::ProcessMessage(MSG& msg) {
    CZnBaseMasterModuleThread::ProcessMessage(msg);
    // The check follows each message, so a long run of requests cannot keep the passes waiting
    // behind it.
    RunOverduePasses();
}

void CZnFileTransceiverThread::RunOverduePasses() {
    // Only while this module runs: once it stops, its files are gone and a pass
    // could save an empty store.
    if (m_runningOverduePass || GetState() != kRunning)
        return;
    // The flag keeps a pass from being entered again from within itself, should its work lead to
    // another message being processed.
    m_runningOverduePass = true;
    // Each pass is taken as its timer would be, so it runs the same whichever came.
    const uint32_t now = GetTickCount();
    bool handled = true;
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives 32.
    // Each pass renews its tick, so with timers on schedule the age stays below two periods and
    // nothing extra runs. While the fast timer is held its tick grows old, and the pass is then
    // taken along with arriving messages.
    if (now - m_fastPassTick >= 2 * uint32_t(kFastRunFilePeriodMs))
        OnTimer(WM_TIMER, UINT_PTR(TIMER_FAST_RUN_FILE), 0, handled);
    if (now - m_runPassTick >= 2 * uint32_t(kRunFilePeriodMs))
        OnTimer(WM_TIMER, UINT_PTR(TIMER_RUN_FILE), 0, handled);
    // A request may have started a file or a player may have come.
    if (m_fastPassHeld)
        UpdateFastPassTimer();
    m_runningOverduePass = false;
}

void CZnFileTransceiverThread::UpdateFastPassTimer() {
    // With no file in a transition and no player to serve, the fast pass has
    // nothing to do: its timer is held (it keeps its period) so that an idle node
    // is not woken ten times a second for it.
    const bool idle = !m_fastPassNeeded && !HasPlayers();
    // The timer is touched only when the idle state changes, not on each pass.
    if (idle == m_fastPassHeld)
        return;
    const platform::HWND window = GetHiddenWindow();
    // The held flag follows only a call that succeeded, so a failed hold or release is tried again
    // at the next update.
    if (idle ? platform::HoldTimer(window, UINT_PTR(TIMER_FAST_RUN_FILE))
             : platform::ReleaseTimer(window, UINT_PTR(TIMER_FAST_RUN_FILE)))
        m_fastPassHeld = idle;
}

void CZnFileTransceiverThread::OnTimer_RunFile() {
    // The tick is noted before the check below. Otherwise a pass that is skipped because the
    // global module is not running would look overdue after every message.
    m_runPassTick = GetTickCount();
    m_peerClock.Now(); // read once a pass, so that the tick's wrap loses nothing
    if (!IsGlobalModuleRunning())
        return;
    // The order matters: stepping the files may change what the store has to hold, and it also
    // settles m_fastPassNeeded, which the timer update at the end reads.
    RunAllFiles();
    RunAllAcceptedConnections();
    SaveStoreIfChanged();
    UpdateFastPassTimer();
}

void CZnFileTransceiverThread::OnTimer_FastRunFile() {
    m_fastPassTick = GetTickCount();
    if (!IsGlobalModuleRunning())
        return;
    FastRunAllFiles();
    RunAllBroadcastConnections();
    UpdateFastPassTimer();
}

void CZnFileTransceiverThread::OnTimer_SyncFile() {
    if (IsGlobalModuleRunning())
        SyncAllFiles();
}

void CZnFileTransceiverThread::RunAllFiles() {
    // The need is worked out anew on each slow pass, and FastRunAllFiles does nothing while it is
    // 0.
    m_fastPassNeeded = 0;
    CZnObject* next = nullptr;
    for (CZnObject* child = m_files.GetFirstChild(); child; child = next) {
        // The next file is fetched before the step, since the step may take this one out of the
        // list.
        next = m_files.GetNextChild(child);
        auto* file = DynamicDownCast<CZnFtBaseFile>(child);
        if (!file)
            continue;
        // The command is read before the step, so a file that reaches standby during it keeps the
        // fast pass going until the next slow pass.
        if (file->command != FILE_COMMAND_STANDBY)
            m_fastPassNeeded = 1;
        RunFile(file);
    }
    // Files added since the last pass are announced together: three calls of AddFile lead to one
    // exchange.
    if (m_pendingSyncCount > 0) {
        m_pendingSyncCount = 0;
        SyncAllFiles();
    }
}

void CZnFileTransceiverThread::FastRunAllFiles() {
    if (!m_fastPassNeeded)
        return;
    CZnObject* next = nullptr;
    for (CZnObject* child = m_files.GetFirstChild(); child; child = next) {
        next = m_files.GetNextChild(child);
        if (auto* file = DynamicDownCast<CZnFtBaseFile>(child))
            FastRunFile(file);
    }
}

void CZnFileTransceiverThread::RunAllAcceptedConnections() {
    for (CZnObject* group = m_connectionGroups.GetFirstChild(); group; group = m_connectionGroups.GetNextChild(group)) {
        auto* connections = DynamicDownCast<CZnContainerObject>(group);
        if (!connections)
            continue;
        CZnObject* next = nullptr;
        for (CZnObject* child = connections->GetFirstChild(); child; child = next) {
            // Running a connection's state may remove it from its group, so its successor is
            // fetched beforehand.
            next = connections->GetNextChild(child);
            if (auto* connection = DynamicDownCast<CZnBaseConnection>(child))
                RunConnectionState(connection);
        }
    }
}

namespace {

// Further steps of one pass: while the last step left the file changed.
template <class Step>
int32_t StepWhileChanged(CZnFtBaseFile* file, Step&& step) {
    while (file->IsChanged()) {
        // The mark is cleared before the step, so that a change made by the step itself is seen
        // and earns another round. Clearing it afterwards would lose that change. A step that
        // returns 0 ends the pass at once, even if it left the file changed.
        file->ClearChanged();
        if (step() == 0)
            return 0;
    }
    return 1;
}

} // namespace

int32_t CZnFileTransceiverThread::RunFile(CZnFtBaseFile* file) {
    if (!file || !IsGlobalModuleRunning())
        return 0;
    // The destructor resets the mark on each way out of the block, including an exception from the
    // step.
    struct SlowPass {
        CZnFtBaseFile* file;
        ~SlowPass() { file->slowPass = 0; }
    };
    file->ClearChanged();
    int32_t first = 0;
    {
        // Only the first step of a pass sees slowPass as 1. The repeats below run with 0, so a
        // step can tell the start of a slow pass from a repetition.
        file->slowPass = 1;
        SlowPass end{file};
        first = RunFileIter(file);
    }
    if (first == 0)
        return 0;
    return StepWhileChanged(file, [&] { return RunFileIter(file); });
}

int32_t CZnFileTransceiverThread::FastRunFile(CZnFtBaseFile* file) {
    // Standby files are left to the slow pass. The stepping is otherwise that of RunFile, but
    // slowPass is not set.
    if (!file || !IsGlobalModuleRunning() || file->command == FILE_COMMAND_STANDBY)
        return 0;
    file->ClearChanged();
    if (RunFileIter(file) == 0)
        return 0;
    return StepWhileChanged(file, [&] { return RunFileIter(file); });
}

void CZnFileTransceiverThread::SyncAllFiles() {
    CZnBaseModuleThread* kad = GetKadModule();
    if (!IsGlobalModuleRunning() || !kad || m_files.IsEmpty())
        return;
    auto message = std::make_unique<CZnParamMessageWithFileGroup>();
    // The answer is addressed to this thread, where OnSyncFileResponse picks it up.
    message->SetParamUInt(PARAM_REPLY_THREAD, GetThreadId());
    const int64_t now = platform::Time64();
    for (CZnObject* child = m_files.GetFirstChild(); child; child = m_files.GetNextChild(child)) {
        auto* file = DynamicDownCast<CZnFtBaseFile>(child);
        if (!file)
            continue;
        // Ageing comes before lastSyncTime is renewed, because AgeFileAlias measures from it: with
        // a last sync at 1000 and the clock at 1060 the alias ages by 60, while the other order
        // would give about 0.
        AgeFileAlias(file);
        ++file->syncCount;
        file->lastSyncTime = now;
        CZnKadFileAlias* alias = GetFileAlias(file);
        // The flag true adds an entry to the message when there is none yet; the response handler
        // passes false and only looks up.
        CZnKadFileAlias* copy = alias ? message->GetFileGroup().FindOrCreateFileAliasOf(*alias, true) : nullptr;
        if (!copy) {
            ZN_DEBUG_FLAG("file without alias in the alias exchange");
            continue;  // the other files still go
        }
        // The message gets a copy, so the file's own alias stays complete when the hidden source
        // is stripped. Stripping has to follow the merge, which would otherwise bring the source
        // back in.
        copy->MergeFrom(*alias, false, true);
        StripHiddenSource(*file, *copy);
    }
    // Release gives up ownership to the post, so the message must not be used after this line.
    CZnCustomThread::PostParamMessage(kad, MSG_SYNC_FILE_REQUEST, message.release());
}

LRESULT CZnFileTransceiverThread::OnSyncFileResponse(WPARAM wParam) {
    // Taking the body out of the table first makes this method its owner, so it is freed on each
    // return, including the one for a message of another type.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    auto* answer = dynamic_cast<CZnParamMessageWithFileGroup*>(body.get());
    if (!answer)
        return 0;
    for (CZnObject* child = m_files.GetFirstChild(); child; child = m_files.GetNextChild(child)) {
        auto* file = DynamicDownCast<CZnFtBaseFile>(child);
        if (!file)
            continue;
        CZnKadFileAlias* alias = GetFileAlias(file);
        if (!alias) {
            ZN_DEBUG_FLAG("file without alias in the alias exchange");
            continue;
        }
        // A file that was added after the request went out may have no entry in the answer. It is
        // passed over and takes part in the next exchange.
        if (CZnKadFileAlias* learned = answer->GetFileGroup().FindOrCreateFileAliasOf(*alias, false))
            MergeLearnedAlias(*file, *alias, *learned);
    }
    return 0;
}

// --- Kad alias of a file ---

CZnKadFileAlias* CZnFileTransceiverThread::GetFileAlias(CZnFtBaseFile* file) {
    if (!file)
        return nullptr;
    // An alias that exists is returned as it is. The identity fields below are copied only on
    // creation, so a later change to the file's name or owner does not reach the alias through
    // this method.
    if (auto* alias = DynamicDownCast<CZnKadFileAlias>(file->FindFirstChild(CZnKadFileAlias::GetThisClass(), true)))
        return alias;
    auto* alias = DynamicDownCast<CZnKadFileAlias>(CZnContainerObject::FindOrCreateChild(file, CZnKadFileAlias::GetThisClass()));
    if (!alias)
        return nullptr;
    alias->fileHash = file->fileHash;
    alias->fileName = file->fileName;
    alias->ownerName = file->ownerName;
    alias->fileType = file->fileType;
    return alias;
}

bool CZnFileTransceiverThread::AgeFileAlias(CZnFtBaseFile* file) {
    if (!file)
        return false;
    // This looks the alias up without creating one: a file that has none yet has nothing to age,
    // and the result is false.
    auto* alias = DynamicDownCast<CZnKadFileAlias>(file->FindFirstChild(CZnKadFileAlias::GetThisClass(), true));
    return alias && AgeAliasBy(*alias, platform::Time64() - file->lastSyncTime);
}

// --- helpers ---

CZnFtBaseFile* CZnFileTransceiverThread::FindFileByIndex(uint32_t index) const {
    return DynamicDownCast<CZnFtBaseFile>(CZnContainerObject::FindChildByObjectIndex(&m_files, index));
}

// The file must not be null. Besides the list entry it gets a reference of its own and a pending
// sync, which makes the next slow pass announce it without waiting for the sync timer.
void CZnFileTransceiverThread::AddFile(CZnFtBaseFile* file) {
    file->AddRef(); // the group's pin; the collector takes it when the file is deleted
    m_files.AddChild(file);
    ++m_pendingSyncCount;
}

int32_t CZnFileTransceiverThread::NextLocalId() {
    // The addition is unsigned because signed overflow is undefined. After 2147483647 the ids go
    // on at -2147483648 and climb to -1, and then the 0 is skipped and they start again at 1. So 0
    // is never given out, but ids can be negative and repeat after a full round.
    int32_t id = static_cast<int32_t>(static_cast<uint32_t>(m_lastLocalId) + 1u);
    if (id == 0)
        id = 1;
    m_lastLocalId = id;
    return id;
}

bool CZnFileTransceiverThread::PostToReplyWindow(CZnParamMessage* message, UINT id, bool orThread) {
    if (!message)
        return false;
    // The address is copied into a message of its own, since the one being sent is given away with
    // the post. A reply window wins over a reply thread, and the thread counts only when the
    // caller allows it.
    CZnParamMessage address;
    if (message->HasParam(PARAM_REPLY_WINDOW))
        address.SetParam(PARAM_REPLY_WINDOW, message->GetParam(PARAM_REPLY_WINDOW));
    else if (orThread && message->HasParam(PARAM_REPLY_THREAD))
        address.SetParam(PARAM_REPLY_THREAD, message->GetParam(PARAM_REPLY_THREAD));
    // Frees the message when there is no address, the window is gone or the post fails.
    return PostMessageToReplyAddress(message, address, id);
}
