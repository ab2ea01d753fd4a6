/*
 * Keeps sets of channels in step with the database by running a repeating pass over a list of file
 * numbers. Run drives the state machine through Step: a list is requested, OnFetchFileList
 * delivers it or the wait times out, and then one session is started for each number within the
 * limits. The register queue takes its list from the local index instead and skips the wait. A
 * pass ends as succeeded or failed, and either way the next request waits for the minimum
 * interval. The sessions are children of the queue, which runs them and deletes them once they
 * stop.
 */
#include "kad/ZnDbFileUpdateQueue.h"

#include <algorithm>

#include "core/ZnDebugFlags.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnTimeUtils.h"
#include "kad/ZnDbFileUpdateSession.h"
#include "kad/ZnKadFileGroup.h"
#include "platform/Clock.h"
#include "resources/ZnSettingsDefaults.h"

ZN_IMPLEMENT_DYNCREATE(CZnDbFileUpdateQueue, CZnCustomContainerObject)

using Queue = CZnDbFileUpdateQueue;

namespace {

// The defaults of the limits are the settings' own (a key missing from the
// settings file reads as its default).
consteval int32_t DbQueueDefault(std::u16string_view key) {
    return settings_defaults::Get(settings_defaults::kDbUpdate, key).defaultValue;
}

// The interval and session arguments are settings keys and are used twice: stored as the key, and
// looked up for the default value. The rate is a plain number with no key.
#define ZN_DB_QUEUE(label, labelId, type, interval, sessions, rate)                                             \
    Queue::Config { label, labelId, type, interval, DbQueueDefault(interval), sessions, DbQueueDefault(sessions), rate }

// The labels' ids follow one another in the string table from kDbQueueLabelIds.
constexpr int32_t kDbQueueLabelIds = 10670;

// A row's position is the queue index, which is not its file set type. Label ids follow the row
// order, so the sixth row, "Keywords", has 10670 + 5 = 10675; moving a row means renumbering its
// label.
constexpr Queue::Config kDbQueueConfigs[Queue::kQueueCount] = {
    ZN_DB_QUEUE(u"Hot", kDbQueueLabelIds, Queue::FILE_SET_TYPE_HOT, u"HotUpdateInterval", u"MaxHotSession", 1),
    ZN_DB_QUEUE(u"Normal", kDbQueueLabelIds + 1, Queue::FILE_SET_TYPE_NORMAL, u"NormalUpdateInterval",
                u"MaxNormalSession", 1),
    ZN_DB_QUEUE(u"All", kDbQueueLabelIds + 2, Queue::FILE_SET_TYPE_ALL, u"AllUpdateInterval", u"MaxAllSession", 1),
    ZN_DB_QUEUE(u"Config", kDbQueueLabelIds + 3, Queue::FILE_SET_TYPE_CONFIG, u"ConfigUpdateInterval",
                u"MaxConfigSession", 1),
    ZN_DB_QUEUE(u"Managed", kDbQueueLabelIds + 4, Queue::FILE_SET_TYPE_MANAGED, u"ManagedUpdateInterval",
                u"MaxManagedSession", 1),
    ZN_DB_QUEUE(u"Keywords", kDbQueueLabelIds + 5, Queue::FILE_SET_TYPE_STORE_KEYWORD, u"IndexUpdateInterval",
                u"MaxIndexSession", 1),
    ZN_DB_QUEUE(u"New", kDbQueueLabelIds + 6, Queue::FILE_SET_TYPE_REGISTER, u"RegisterUpdateInterval",
                u"MaxRegisterSession", 100),
};

#undef ZN_DB_QUEUE

// Widening one char at a time is right only for ASCII, which all the names passed in are. A null
// name gives the number instead, such as "Unknown 42".
std::u16string DbQueueNameOrUnknown(const char* name, int32_t value) {
    if (name)
        return std::u16string(name, name + std::char_traits<char>::length(name));
    const std::string text = "Unknown " + std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

} // namespace

// An index outside the table gives the nearest row instead of reading past it, so -1 returns the
// "Hot" row.
const Queue::Config& Queue::GetConfig(int32_t index) { return kDbQueueConfigs[std::clamp(index, 0, kQueueCount - 1)]; }

bool Queue::StoresKeywords() const {
    return fileSetType == FILE_SET_TYPE_HOT || fileSetType == FILE_SET_TYPE_MANAGED ||
           fileSetType == FILE_SET_TYPE_STORE_KEYWORD;
}

// Without create the result is null until the first session has been started, so callers that only
// look must check for it.
CZnDbFileUpdateSessionGroup* Queue::GetSessionGroup(bool create) {
    return create ? FindOrCreateChildOf<CZnDbFileUpdateSessionGroup>(this)
                  : FirstChildOf<CZnDbFileUpdateSessionGroup>(this);
}

CZnKadFileGroup* Queue::GetRegisterFiles(bool create) {
    return create ? FindOrCreateChildOf<CZnKadFileGroup>(this) : FirstChildOf<CZnKadFileGroup>(this);
}

// Tells a register queue's own copy of an alias from one held elsewhere by climbing exactly three
// parents. A null alias, or a queue without a file group, gives false.
bool Queue::OwnsRegisterCopy(const CZnObject* alias) const {
    const CZnKadFileGroup* files = FirstChildOf<CZnKadFileGroup>(this);
    // alias -> alias group -> file -> file group
    return files && alias && CZnObject::GetAncestor(const_cast<CZnObject*>(alias), 3) == files;
}

int32_t Queue::CountSessions() const {
    const CZnDbFileUpdateSessionGroup* group = FirstChildOf<CZnDbFileUpdateSessionGroup>(this);
    return group ? group->GetCount() : 0;
}

// The change mark is cleared before the step, so only a change made during that step keeps the
// loop going. A step that returns 0 ends the run even if it changed the state, as entering the
// list wait does.
void Queue::Run(IZnDbFileUpdateHost& host) {
    do {
        ClearChanged();
        if (Step(host) == 0)
            break;
    } while (IsChanged());
}

// Returns 1 after a state change whose next step may follow at once, and 0 when the queue has to
// wait for time, an answer or its sessions.
int32_t Queue::Step(IZnDbFileUpdateHost& host) {
    switch (state) {
    case STATE_INIT: return StepInit();
    case STATE_FETCH_LIST_REQUEST: return StepFetchListRequest(host);
    // Once this wait has timed out, OnFetchFileList refuses a late answer unless the queue is
    // waiting again.
    case STATE_FETCH_LIST_WAIT:
        if (!HasSecondsElapsed(stateChangedTime, kFetchListTimeoutSeconds))
            return 0;
        ZN_DEBUG_FLAG("database update queue: the channel list did not come back in time");
        SetState(STATE_FETCH_LIST_FAILED);
        return 1;
    case STATE_FETCH_LIST_SUCCESS: SetState(STATE_UPDATE_LIST_REQUEST); return 1;
    case STATE_FETCH_LIST_FAILED:
        // The next pass starts when this one would have.
        if (!HasSecondsElapsed(fetchRequestTime, minimumUpdateIntervalSeconds))
            return 0;
        SetState(STATE_FETCH_LIST_REQUEST);
        return 1;
    case STATE_UPDATE_LIST_REQUEST:
        processedCount = 0;
        // The mark belongs to one pass; left set, a loss during an earlier pass would make this
        // one fail too.
        m_passLostDatabase = false;
        startUpdateTime = platform::Time64();
        SetState(STATE_UPDATE_LIST_PROCESSING);
        return 1;
    case STATE_UPDATE_LIST_PROCESSING: return StepUpdateListProcessing(host);
    case STATE_UPDATE_LIST_SUCCESS:
        // The interval counts from the start of the pass, not its end. With an interval of 600
        // seconds, a pass that took 700 is followed by the next request at once.
        if (!HasSecondsElapsed(startUpdateTime, minimumUpdateIntervalSeconds))
            return 0;
        SetState(STATE_FETCH_LIST_REQUEST);
        return 1;
    case STATE_UPDATE_LIST_FAILED:
        if (!HasSecondsElapsed(startUpdateTime, minimumUpdateIntervalSeconds))
            return 0;
        SetState(STATE_FETCH_LIST_REQUEST);
        return 1;
    default: ZN_DEBUG_FLAG("database update queue in an unknown state"); return 0;
    }
}

int32_t Queue::StepInit() {
    // The state stays as it is, so the limits are tested again at each step and the queue starts
    // once all are positive. The flag keeps the message from being repeated every time.
    if (fileSetType <= 0 || minimumUpdateIntervalSeconds <= 0 || maxConcurrentSessions <= 0 ||
        maxNewSessionsPerSecond <= 0) {
        if (!m_badLimitsFlagged)
            ZN_DEBUG_FLAG("database update queue with a zero limit stays idle");
        m_badLimitsFlagged = true;
        return 0;
    }
    SetState(STATE_FETCH_LIST_REQUEST);
    return 1;
}

int32_t Queue::StepFetchListRequest(IZnDbFileUpdateHost& host) {
    if (!host.IsDbUpdateRunning())
        return 0;
    // The local index fills the list within the call, so there is no answer to wait for. This
    // queue needs a healthy Kad network and not the database connection.
    if (IsRegisterQueue()) {
        if (!host.IsDbUpdateKadHealthy())
            return 0;
        fetchRequestTime = platform::Time64();
        host.CollectDbRegisterList(*this);
        SetState(STATE_FETCH_LIST_SUCCESS);
        return 1;
    }
    // Nothing is posted without a connection. If the post fails the state is unchanged, so a later
    // run tries again.
    if (!host.IsDbUpdateConnected() || !host.PostDbFetchFileList(*this))
        return 0;
    fetchRequestTime = platform::Time64();
    SetState(STATE_FETCH_LIST_WAIT);
    return 0;
}

// False means the answer was not expected and was dropped; true means it was taken, even when it
// reports a failure. A failed answer leaves the old list in place, but that list is not processed,
// because the failed state leads back to a new request.
bool Queue::OnFetchFileList(int32_t result, const ZnIntArray& list) {
    if (state != STATE_FETCH_LIST_WAIT) {
        ZN_DEBUG_FLAG("channel list for a queue that does not wait for it");
        return false;
    }
    if (result != 0) {
        SetState(STATE_FETCH_LIST_FAILED);
        return true;
    }
    fileList = list;
    SetState(STATE_FETCH_LIST_SUCCESS);
    return true;
}

int32_t Queue::RunSessions(IZnDbFileUpdateHost& host) {
    CZnDbFileUpdateSessionGroup* group = GetSessionGroup(false);
    if (!group)
        return 0;
    CZnObject* next = nullptr;
    for (CZnObject* child = group->GetFirstChild(); child; child = next) {
        // The next child is fetched first because the current one may be deleted below.
        next = group->GetNextChild(child);
        auto* session = DynamicDownCast<CZnDbFileUpdateSession>(child);
        if (!session)
            continue;
        if (!session->IsStopped())
            session->Run(host);
        // Nothing else holds a session: the Kad sessions and the database find it
        // only by its object index, which then names nothing.
        if (session->IsStopped())
            group->DeleteChild(session);
    }
    // Counted after the stopped sessions are deleted, so their places can be filled in the same
    // step.
    return group->GetCount();
}

// True only once the connection has been away for the whole timeout; a time of 0 means no loss is
// being timed. A shorter loss lets the pass go on and restarts the clock on reconnection, but the
// pass stays marked and will end as failed.
bool Queue::HasLostDatabase(IZnDbFileUpdateHost& host) {
    if (IsRegisterQueue() || host.IsDbUpdateConnected()) {
        m_databaseLostTime = 0;
        return false;
    }
    m_passLostDatabase = true;
    if (m_databaseLostTime == 0)
        m_databaseLostTime = platform::Time64();
    return HasSecondsElapsed(m_databaseLostTime, kFetchListTimeoutSeconds);
}

int32_t Queue::StepUpdateListProcessing(IZnDbFileUpdateHost& host) {
    if (HasLostDatabase(host)) {
        // The database went away in the middle of the pass: what is left of it is
        // dropped, and the next pass starts on schedule.
        ZN_DEBUG_FLAG("database update queue: the database went away during a pass");
        m_databaseLostTime = 0;
        // Sessions left here would run on into the next pass and take up its places.
        if (CZnDbFileUpdateSessionGroup* group = GetSessionGroup(false))
            group->DeleteAllChildren();
        SetState(STATE_UPDATE_LIST_FAILED);
        return 1;
    }
    const int32_t active = RunSessions(host);
    const int32_t count = fileList.GetCount();
    // Both conditions are needed: no session may be active while numbers are still waiting, and
    // the last sessions may still run after all numbers are handed out. An empty list ends the
    // pass at once.
    if (active == 0 && processedCount >= count) {
        // Channels whose sessions the database failed are not in step: the pass
        // failed, and the next one follows on schedule.
        SetState(m_passLostDatabase ? STATE_UPDATE_LIST_FAILED : STATE_UPDATE_LIST_SUCCESS);
        return 1;
    }
    // The rate per second is scaled to one run period and rounded down: a rate of 100 with a
    // period of 500 ms would give 50. The wide type keeps the product from overflowing.
    const int64_t perTick = int64_t(maxNewSessionsPerSecond) * kRunPeriodMs / 1000;
    // The tightest of free places, rate and remaining numbers decides. With 5 places, 3 active, 1
    // per tick and 4 numbers left, min(2, 1, 4) starts 1. The result is negative if more sessions
    // are active than the limit allows, and then none start.
    int64_t starts = std::min<int64_t>({int64_t(maxConcurrentSessions) - active, perTick, int64_t(count) - processedCount});
    CZnDbFileUpdateSessionGroup* group = starts > 0 ? GetSessionGroup(true) : nullptr;
    for (; group && starts > 0; --starts) {
        auto* session = new CZnDbFileUpdateSession;
        session->fileNumber = fileList[processedCount];
        ++sessionsStarted;
        // Counts numbers handed to a session, not finished ones, and is also the index of the next
        // number in the list.
        ++processedCount;
        lastSessionStartTime = platform::Time64();
        group->AddChild(session);
        // A session that stops during this first run stays in the group until RunSessions removes
        // it in a later step.
        session->Run(host);
    }
    return 0;
}

std::u16string Queue::GetFileSetTypeName(int32_t type) {
    // Names are found by position, so their order must match the values of the file set types.
    static constexpr const char* kNames[] = {
        "FILE_SET_TYPE_INIT",    "FILE_SET_TYPE_HOT",           "FILE_SET_TYPE_CONFIG",
        "FILE_SET_TYPE_NORMAL",  "FILE_SET_TYPE_INACTIVE",      "FILE_SET_TYPE_MANAGED",
        "FILE_SET_TYPE_STORE_KEYWORD", "FILE_SET_TYPE_ALL",     "FILE_SET_TYPE_REGISTER",
    };
    return DbQueueNameOrUnknown(type >= 0 && type < int32_t(std::size(kNames)) ? kNames[type] : nullptr, type);
}

std::u16string Queue::GetStateName(int32_t value) {
    // Position 0 has no name, so 0 gives "Unknown 0", as does any other value outside the table
    // with its own number.
    static constexpr const char* kNames[] = {
        nullptr,
        "STATE_FETCH_LIST_REQUEST",
        "STATE_FETCH_LIST_WAIT",
        "STATE_FETCH_LIST_SUCCESS",
        "STATE_FETCH_LIST_FAILED",
        "STATE_UPDATE_LIST_REQUEST",
        "STATE_UPDATE_LIST_PROCESSING",
        "STATE_UPDATE_LIST_SUCCESS",
        "STATE_UPDATE_LIST_FAILED",
    };
    return DbQueueNameOrUnknown(value > 0 && value < int32_t(std::size(kNames)) ? kNames[value] : nullptr, value);
}

void Queue::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnCustomContainerObject::DumpDetails(lines, flags);
    // A type or state of 0 is left out of the dump; the times and counts are written even when
    // they are zero.
    if (fileSetType != 0)
        DumpNameValue(lines, u"File Set Type", GetFileSetTypeName(fileSetType));
    if (state != 0)
        DumpNameValue(lines, u"State", GetStateName(state));
    DumpNameValue(lines, u"State Changed Time", FormatDateTime(stateChangedTime));
    DumpNameValue(lines, u"Start Update Time", FormatDateTime(startUpdateTime));
    DumpNameValue(lines, "File Count", std::to_string(fileList.GetCount()));
    DumpNameValue(lines, "Processed File Count", std::to_string(processedCount));
    DumpNameValue(lines, "Candidate File Limit", std::to_string(candidateFileLimit));
    DumpNameValue(lines, "Minimum Update Interval Seconds", std::to_string(minimumUpdateIntervalSeconds));
    DumpNameValue(lines, "Maximum Concurrent Session Count", std::to_string(maxConcurrentSessions));
    DumpNameValue(lines, "Maximum New Session Per Seconds", std::to_string(maxNewSessionsPerSecond));
}
