/*
 * Serves channel records out of an SQL database on a module thread of its own. A timer tick opens
 * the connection, creates or upgrades tables where needed, resets the caches and then marks the
 * database as connected in the shared profile. Requests arrive as messages whose WPARAM is a
 * handle to a body object; the handler fills in a result code and posts the same body back as the
 * response. Registrations and updates run in one transaction each, and the running size, owner
 * counts and dump notes are adjusted after its outcome is known. A failed operation leads to a
 * check of the connection, and a lost one is closed for a later tick to reopen.
 */
#include "database/ZnDatabaseThread.h"

#include <algorithm>

#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnReplyRouting.h"
#include "core/ZnStringUtils.h"
#include "core/ZnSimpleException.h"
#include "database/ZnDbFileRecord.h"
#include "database/ZnDbOwnerRoom.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSchemaUpgrade.h"
#include "database/ZnDbSqlResult.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "database/ZnDbChannelSchema.h"
#include "database/ZnDbStatement.h"
#include "database/ZnDbText.h"
#include "platform/Clock.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "resources/ZnSettingsDefaults.h"

#include <filesystem>

#include <sys/stat.h>

ZN_IMPLEMENT_DYNCREATE(CZnDatabaseThread, CZnPartialModuleThread)

using namespace platform;

namespace {

// Takes the body out of the message table, so a handle can be redeemed once. A body of another
// type, or none at all, gives null; whatever was taken is then deleted with the local pointer.
template <class Body>
std::unique_ptr<Body> TakeBody(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    if (auto* typed = dynamic_cast<Body*>(body.get())) {
        // Both pointers name the same object, so the first owner lets go before the second takes
        // over; otherwise the body would be deleted twice.
        body.release();
        return std::unique_ptr<Body>(typed);
    }
    ZN_DEBUG_FLAG("database request with a body of another kind");
    return nullptr;
}

// Runs a database step; a conversion error of a value read from the database is
// a failure of the step, not of the thread.
template <class Fn>
bool Guarded(Fn&& fn) {
    // The exception is thrown as a pointer, so it is deleted here. Exceptions of other types pass
    // through to the caller.
    try {
        return fn();
    } catch (CZnSimpleException* error) {
        ZN_DEBUG_FLAG("database value of an unexpected type");
        delete error;
        return false;
    }
}

constexpr char16_t kDefaultDatabaseFile[] = u"config\\channels.db";

// A connection string that holds a password makes the settings file and its folder
// the owner's alone.
void ProtectSettingsFile(const ZnAppProfile& profile, const std::u16string& connectionString) {
    // Redaction that changes nothing means the string holds no password. Settings kept outside an
    // INI file have no file to restrict.
    if (RedactConnectionString(connectionString) == connectionString ||
        profile.GetStorageMode() != ZnSettingsStore::kStorageIniFile)
        return;
    const std::string path = platform::ToOsPath(profile.GetIniPath());
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent folder, and the folder's mode is then left alone.
    if (!folder.empty())
        ::chmod(folder.c_str(), S_IRWXU);
}

// The default database is the program's own: its tables are made when missing.
bool PrepareDefaultDatabase(ZnDbConnection& db) {
    int32_t rows = 0;
    // The count serves as a probe: its value is ignored, and a query that fails is taken to mean
    // missing tables. An empty table still answers, so nothing is created over it.
    return ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_file", rows) || CreateChannelTables(db);
}

} // namespace

CZnDatabaseThread::~CZnDatabaseThread() = default;

std::u16string CZnDatabaseThread::DefaultConnectionString() {
    // A write-ahead journal synchronised at checkpoints: one fsync per transaction
    // less, and readers never wait for a writer.
    return u"Driver={SQLite3};Database=" + platform::Utf8ToUtf16(platform::DataPath(kDefaultDatabaseFile)) +
           u";JournalMode=WAL;SyncPragma=NORMAL;";
}

bool CZnDatabaseThread::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                             uint32_t mapId) {
    // This first switch lets the four database requests through and hands the rest to the base
    // class. The second switch relies on it: its default branch can only be the list request.
    switch (message) {
    case MSG_REGISTER_FILE_REQUEST:
    case MSG_FETCH_FILE_ATTR_REQUEST:
    case MSG_UPDATE_FILE_ATTR_REQUEST:
    case MSG_FETCH_FILE_LIST_REQUEST: break;
    default: return CZnPartialModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
    // The message counts as handled from here on, even when its body is unusable or its handler
    // throws. The requester learns the outcome from the posted response, not from this result.
    result = 0;
    // A request without its keys throws inside its handler: the guard reports it,
    // the body goes with the handler's scope and no answer is sent.
    SafeCall([&] {
        switch (message) {
        case MSG_REGISTER_FILE_REQUEST:
            if (auto body = TakeBody<CZnParamMessageWithFileAlias>(wParam))
                OnRegisterFileRequest(std::move(body));
            break;
        case MSG_FETCH_FILE_ATTR_REQUEST:
            if (auto body = TakeBody<CZnParamMessageWithFileAlias>(wParam))
                OnFetchFileAttrRequest(std::move(body));
            break;
        case MSG_UPDATE_FILE_ATTR_REQUEST:
            if (auto body = TakeBody<CZnParamMessageWithFileAlias>(wParam))
                OnUpdateFileAttrRequest(std::move(body));
            break;
        default:
            if (auto body = TakeBody<CZnParamMessageWithArray>(wParam))
                OnFetchFileListRequest(std::move(body));
            break;
        }
    });
    return true;
}

// Handles the status tick and passes other timers to the base class. The first tick that finds the
// program running sets the timer again at the regular period, and that same tick already tries to
// connect.
LRESULT CZnDatabaseThread::OnTimer(UINT message, UINT_PTR timerId, LPARAM lParam, bool& handled) {
    if (timerId == UINT_PTR(TIMER_CHECK_DATABASE_STATUS)) {
        handled = true;
        if (!m_regularChecks && GetGlobalModuleThread().GetState() == kRunning) {
            m_regularChecks = true;
            SetTimer(TIMER_CHECK_DATABASE_STATUS, GetCheckDatabasePeriodMs());
        }
        OnTimer_CheckDatabaseStatus();
        return 0;
    }
    return CZnPartialModuleThread::OnTimer(message, timerId, lParam, handled);
}

bool CZnDatabaseThread::InternalStart() {
    m_regularChecks = false;
    // The timer is set only after the base class has started. The smaller period wins: 1000 ms
    // against the usual 60000, but an override of 200 ms stays 200.
    return CZnPartialModuleThread::InternalStart() &&
           SetTimer(TIMER_CHECK_DATABASE_STATUS, std::min(kFirstCheckPeriodMs, GetCheckDatabasePeriodMs()));
}

bool CZnDatabaseThread::InternalStop() {
    m_connection.Close();
    return CZnPartialModuleThread::InternalStop();
}

bool CZnDatabaseThread::InternalLoadConfig() {
    ZnAppProfile& profile = GetAppProfile();
    // Held until the method returns, so readers of the profile don't see the enabled flag and the
    // connection string from two different loads.
    CZnScopedLock guard = profile.LockForWriting();
    std::u16string enabled;
    std::u16string connectionString;
    constexpr const settings_defaults::Entry& kEnabled = settings_defaults::Get(settings_defaults::kDatabase, u"Enabled");
    constexpr const settings_defaults::Entry& kConnection =
        settings_defaults::Get(settings_defaults::kDatabase, u"ConnectionString");
    profile.ReadString(enabled, ZnSettingsStore::kHiveCurrentUser, kEnabled.section, kEnabled.key, u"");
    profile.ReadString(connectionString, ZnSettingsStore::kHiveCurrentUser, kConnection.section, kConnection.key,
                       kConnection.defaultText);
    profile.SetDatabaseEnabled(ParseBoolText(enabled, kEnabled.defaultValue) == 1);
    constexpr const settings_defaults::Entry& kPerOwner =
        settings_defaults::Get(settings_defaults::kDbUpdate, u"MaxChannelsPerOwner");
    m_maxChannelsPerOwner = profile.ReadDbUpdateInt(kPerOwner.key);
    // A bound below 1 would leave an owner no channel at all, so zero and negative settings fall
    // back to the default.
    if (m_maxChannelsPerOwner < 1)
        m_maxChannelsPerOwner = kPerOwner.defaultValue;
    constexpr const settings_defaults::Entry& kNetworkSize =
        settings_defaults::Get(settings_defaults::kDbUpdate, u"MaxNetworkValueSize");
    int64_t thousands = profile.ReadDbUpdateInt(kNetworkSize.key);
    if (thousands < 1)
        thousands = kNetworkSize.defaultValue;
    // The setting is in thousands of characters: 500 becomes 500000. The product is 64-bit, so a
    // large setting does not overflow.
    m_maxNetworkSize = thousands * 1000;
    // Must come before the next statement, which moves the string away.
    ProtectSettingsFile(profile, connectionString);
    profile.SetDatabaseConnectionString(std::move(connectionString));
    return CZnPartialModuleThread::InternalLoadConfig();
}

void CZnDatabaseThread::InternalGetSummary(ZnStringList& lines) {
    // The state line appears only while connected; the DBMS line is added either way.
    if (m_connection.GetState() == ZnDbConnection::kConnected)
        AppendSummaryText(lines, u"Database State", u"Connected");
    AppendSummaryText(lines, u"DBMS", m_connection.GetDbmsName());
}

namespace {

std::u16string Number(int64_t n) { return Utf8ToUtf16(std::to_string(n)); }

} // namespace

void CZnDatabaseThread::InternalDumpInfo(ZnStringList& lines, uint32_t flags) {
    CZnPartialModuleThread::InternalDumpInfo(lines, flags);
    for (const std::u16string& note : m_upgradeNotes)
        lines.AddTail(note);
    // A negative size means the rows have not been counted yet, so the line is left out rather
    // than showing a false figure.
    if (m_networkSize >= 0)
        lines.AddTail(u"Network values:\t" + Number(m_networkSize) + u" of " + Number(m_maxNetworkSize) +
                      u" characters");
    for (const std::u16string& note : m_leftOutNotes)
        lines.AddTail(note);
}

// Runs the upgrade on a fresh connection and rewrites the dump notes to match. False tells the
// caller to close the connection, so no request works on rows of the old form.
bool CZnDatabaseThread::UpgradeOnConnect() {
    ZnDbUpgrade done;
    if (!Guarded([&] { return UpgradeChannelDatabase(m_connection, done); })) {
        ZN_DEBUG_FLAG("the database of an earlier version cannot be brought to this version's rows");
        m_upgradeNotes = {u"Not upgraded:\tthe database of an earlier version cannot be changed to this version's "
                          u"rows; it is not used until it can"};
        return false;
    }
    if (!done.ran) {
        // A failure noted before is over; what a step did stays noted.
        if (m_upgradeNotes.size() == 1 && m_upgradeNotes[0].rfind(u"Not upgraded:", 0) == 0)
            m_upgradeNotes.clear();
        return true;
    }
    m_upgradeNotes = {
        u"Dropped at start-up:\t" + Number(done.dropped) + u" rows of network values kept without their level (level " +
            Number(kDbLostLevel) + u"); the update passes fetch them again",
        u"Raised at start-up:\t" + Number(done.raised) +
            u" rows the operator wrote at levels 16 to 47 under an earlier version, now at level " +
            Number(kDbRaisedLevel) + u" where no node's store reaches them",
    };
    if (done.beneath > 0)
        m_upgradeNotes.push_back(u"Dropped beneath at start-up:\t" + Number(done.beneath) +
                                 u" rows at levels 16 to 47 under a greater value of the same attribute, which never "
                                 u"counted");
    return true;
}

// Makes m_networkSize current before a merge relies on it. With a count taken at second 1000, a
// call at 1599 reuses it and a call at 1600 counts again.
bool CZnDatabaseThread::CountNetworkSize(int64_t now) {
    if (m_networkSize >= 0 && now - m_networkSizeCounted < kNetworkSizeRecountSeconds)
        return true;
    CZnDbSqlResult rows;
    CZnVariant lowest, highest;
    lowest.SetInt(kDbNetworkLowestLevel);
    highest.SetInt(kDbNetworkHighestLevel);
    const bool counted = Guarded([&] {
        if (!ExecuteSqlQuery(m_connection, rows,
                             u"SELECT COUNT(*), SUM(LENGTH(fd_text_value)) FROM tb_file_attr WHERE fd_level BETWEEN ? "
                             u"AND ?",
                             {lowest, highest}))
            return false;
        const CZnDbRecord* row = rows.GetFirstRecord();
        if (!row)
            return false;
        // Each row costs a fixed amount on top of its text, so many short values still use up
        // room. SUM is NULL when there are no rows or no texts, and is then taken as 0.
        m_networkSize = row->GetFieldInt64(0) * kDbNetworkRowSize + (row->IsFieldEmpty(1) ? 0 : row->GetFieldInt64(1));
        return true;
    });
    // After a failure the old size and time both stay, so the next call tries the count again.
    if (counted)
        m_networkSizeCounted = now;
    return counted;
}

// Both clamps matter: an unknown size of -1 counts as 0, and a total above the limit, say 520000
// of 500000, leaves 0 rather than a negative room. Callers count first and skip the merge when the
// count failed.
ZnDbNetworkRoom CZnDatabaseThread::NetworkRoom() const {
    ZnDbNetworkRoom room;
    room.leftInAll = std::max<int64_t>(0, m_maxNetworkSize - std::max<int64_t>(0, m_networkSize));
    return room;
}

void CZnDatabaseThread::AddValueNote(std::u16string note) {
    // The oldest note makes way, so a long run of refusals cannot grow the list.
    if (m_leftOutNotes.size() >= kMaxLeftOutNotes)
        m_leftOutNotes.pop_front();
    m_leftOutNotes.push_back(std::move(note));
}

// Called after a successful commit, because it adds the merge's growth to the running size; growth
// that was rolled back must not be counted. An incomplete merge replaces the caller's code, so
// even a newly registered channel is then answered with kResultIncomplete.
int32_t CZnDatabaseThread::MergeAnswer(int32_t merged, int32_t uid, const std::vector<int32_t>& leftOut,
                                       const ZnDbNetworkRoom& room, int32_t written) {
    for (int32_t index : leftOut)
        AddValueNote(u"Value left out:\tchannel " + Number(uid) + u", attribute " + Number(index) +
                     u" (longer than fd_text_value keeps)");
    for (const ZnDbNetworkRoom::Refused& refused : room.refused)
        AddValueNote(u"Value refused:\tchannel " + Number(uid) + u", attribute " + Number(refused.attributeIndex) +
                     u" at level " + Number(refused.level) +
                     (refused.overAll ? u" (the network values of all channels would take more than " +
                                            Number(m_maxNetworkSize) + u" characters)"
                                      : u" (the channel's network values would take more than " +
                                            Number(room.perChannel) + u" characters)"));
    m_networkSize += room.grown;
    return merged == kDbMergeIncomplete ? kResultIncomplete : written;
}

void CZnDatabaseThread::OnTimer_CheckDatabaseStatus() {
    // An open connection makes the tick a no-op, and so does a program that is not running yet or
    // is no longer running.
    if (m_connection.IsConnected() || GetGlobalModuleThread().GetState() != kRunning)
        return;
    bool enabled = false;
    std::u16string connectionString;
    {
        // The settings are copied under the read lock, which ends with this block: opening a
        // database can take long, and the write lock is taken further down.
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock guard = profile.LockForReading();
        enabled = profile.IsDatabaseEnabled();
        connectionString = profile.GetDatabaseConnectionString();
    }
    if (!enabled)
        return;
    const bool useDefault = connectionString.empty();
    if (useDefault) {
        platform::CreateParentFolders(platform::DataPath(kDefaultDatabaseFile));
        connectionString = DefaultConnectionString();
    }
    bool opened = m_connection.Open(connectionString, Time64());
    // This local copy may hold a password, so it is overwritten as soon as the connection has been
    // tried.
    std::fill(connectionString.begin(), connectionString.end(), u'\0');
    // Tables are created only in the default database. One named in the settings is used as it
    // stands at this step, and its schema is left to whoever set it up.
    if (opened && useDefault && !PrepareDefaultDatabase(m_connection)) {
        m_connection.Close();
        opened = false;
    }
    if (!opened) {
        ZN_DEBUG_FLAG("the channel database cannot be opened");
        return;
    }
    // Closing makes the next tick start over with a new connection and another upgrade attempt.
    if (!UpgradeOnConnect()) {
        m_connection.Close();
        return;
    }
    // The database may have changed while it was disconnected, so the old size is discarded. The
    // result of the count is not needed here: if it fails, the size stays unknown and the next
    // merge counts again.
    m_networkSize = -1;
    CountNetworkSize(Time64());
    m_lists.Invalidate();
    m_owners.Invalidate();
    // The flag is raised last, once the tables, rows and caches are ready, because other threads
    // take it as leave to send requests.
    ZnAppProfile& profile = GetAppProfile();
    CZnScopedLock guard = profile.LockForWriting();
    profile.SetDatabaseConnected(true);
}

// Tells a failed statement from a dead connection: while the connection still stands nothing
// happens, so callers can use this after any failure.
void CZnDatabaseThread::CheckConnection() {
    if (m_connection.IsConnected() && m_connection.IsLost()) {
        ZN_DEBUG_FLAG("the channel database connection was lost");
        m_connection.Close();
        m_lists.Invalidate();
        // Until the next status tick connects again, the Kad thread's update queues
        // see the database as gone and send nothing.
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock guard = profile.LockForWriting();
        profile.SetDatabaseConnected(false);
    }
}

bool CZnDatabaseThread::CheckReloadCachedFileList() {
    const bool usable = Guarded([&] { return m_lists.CheckReload(m_connection, Time64()); });
    if (!usable)
        CheckConnection();
    return usable;
}

// The output is emptied first, so entries the caller left in the array cannot pass for results
// when the reload fails.
bool CZnDatabaseThread::FetchFileList(int32_t setType, ZnIntArray& out) {
    out.RemoveAll();
    return CheckReloadCachedFileList() && m_lists.Copy(setType, out);
}

void CZnDatabaseThread::OnRegisterFileRequest(std::unique_ptr<CZnParamMessageWithFileAlias> body) {
    // Without a connection this request is dropped and gets no answer, whereas the list, record
    // and update handlers post a failure code.
    if (!m_connection.IsConnected())
        return;
    body->SetParamInt(PARAM_RESULT_CODE, RegisterFile(*body));
    // The body travels back as the response, so ownership is given up here and it must not be
    // touched afterwards.
    PostResponse(body.release(), MSG_REGISTER_FILE_RESPONSE);
}

// Looks the channel up, inserts it when absent and merges its values, all in one transaction. A
// channel already present skips the room and owner checks and is only merged. The lambda returns
// false for refusals and failures alike; the code it leaves behind tells them apart after the
// rollback.
int32_t CZnDatabaseThread::RegisterFile(CZnParamMessageWithFileAlias& body) {
    CZnKadFileAlias& alias = body.GetFileAlias();
    // The identity is kept exactly or not at all: an altered one would not be found
    // again, and each pass would register the channel anew.
    if (!IsStorableDbName(alias.fileName, kDbNameColumnSize) || !IsStorableDbName(alias.ownerName, kDbNameColumnSize))
        return kResultRefused;
    // The name check above needs no database, so a refused name costs no transaction.
    if (!m_connection.BeginTransaction()) {
        CheckConnection();
        return kResultFailed;
    }
    int32_t code = kResultFailed;
    int32_t merged = kDbMergeFailed;
    int32_t recordUid = 0;
    bool madeRoom = false;
    bool refusedInAll = false;
    std::vector<int32_t> leftOut;
    const int64_t now = Time64();
    // Counted before this transaction writes anything, so a later rollback cannot leave the figure
    // wrong.
    const bool sized = CountNetworkSize(now);
    ZnDbNetworkRoom room = NetworkRoom();
    const bool written = sized && Guarded([&] {
        int32_t found = FindFileRecord(m_connection, alias, recordUid);
        if (found == 0) {
            // A new channel comes whole or not at all: its values must fit in what
            // is left for the network's values of all channels.
            if (DbNetworkSize(alias) > room.leftInAll) {
                code = kResultRefused;
                refusedInAll = true;
                return false;
            }
            int32_t owned = 0;
            if (!m_owners.Count(m_connection, alias.ownerName, now, owned))
                return false;
            // The bound is inclusive: with a limit of 5, an owner of 4 channels may add one, and
            // an owner of 5 must first have one give way.
            if (owned >= m_maxChannelsPerOwner) {
                // A live channel takes the place of a stale, never approved one.
                const int32_t room = IsLiveChannel(alias) ? MakeRoomForLiveChannel(m_connection, alias.ownerName, now) : 0;
                // Inside this block room is a number that hides the ZnDbNetworkRoom outside it.
                // Negative means the database step failed, zero that no channel could give way;
                // only the latter is a refusal.
                if (room < 0)
                    return false;
                if (room == 0) {
                    code = kResultRefused;
                    return false;
                }
                madeRoom = true;
            }
            if (!InsertFileRecord(m_connection, alias, now))
                return false;
            // The insert does not hand back the new row's uid, so the row is looked up again.
            // Anything but one match means the merge would have no certain target.
            found = FindFileRecord(m_connection, alias, recordUid);
            if (found != 1)
                return false;
            code = kResultOk;
        } else if (found == 1) {
            code = kResultAlreadyRegistered;
        } else {
            // Neither none nor one: the lookup failed or was ambiguous, so nothing is merged.
            return false;
        }
        merged = MergeFileRecord(m_connection, alias, recordUid, true, now, &leftOut, &room);
        return merged == kDbMergeWritten || merged == kDbMergeIncomplete;
    });
    // A failed commit falls through to the rollback below. The code may be kResultOk by then, but
    // the answer is still kResultFailed.
    if (written && m_connection.Commit()) {
        // A new channel is in the next pass of the queues, not a cache period later.
        if (code == kResultOk) {
            m_lists.Invalidate();
            // The owner counts follow the rows only once they are committed. A channel that gave
            // way is taken off before the new one is added.
            if (madeRoom)
                m_owners.Remove(alias.ownerName);
            m_owners.Add(alias.ownerName);
        }
        return MergeAnswer(merged, recordUid, leftOut, room, code);
    }
    m_connection.Rollback();
    // A refusal is a decision, not a database error, so the connection is not checked. Only the
    // refusal for total size leaves a note; the owner's bound is answered by the code alone.
    if (code == kResultRefused) {
        if (refusedInAll)
            AddValueNote(u"Channel refused:\t" + alias.fileHash.Format() + u" (its network values, " +
                         Number(DbNetworkSize(alias)) + u" characters, would take the network values of all "
                         u"channels over " + Number(m_maxNetworkSize) + u")");
        return code;
    }
    CheckConnection();
    return kResultFailed;
}

void CZnDatabaseThread::OnFetchFileListRequest(std::unique_ptr<CZnParamMessageWithArray> body) {
    // Read before the array is filled: a missing key throws here, and no answer is sent.
    const int32_t setType = int32_t(body->GetParamUInt(PARAM_FILE_SET_TYPE, true));
    const bool filled = FetchFileList(setType, body->GetArray());
    body->SetParamInt(PARAM_RESULT_CODE, filled ? kResultOk : kResultFailed);
    PostResponse(body.release(), MSG_FETCH_FILE_LIST_RESPONSE);
}

void CZnDatabaseThread::OnFetchFileAttrRequest(std::unique_ptr<CZnParamMessageWithFileAlias> body) {
    // Despite its name, this parameter carries the record's uid, which selects the row to read.
    const uint32_t uid = body->GetParamUInt(PARAM_FILE_HASH, true);
    const bool read = m_connection.IsConnected() && Guarded([&] {
        return FetchDbFile(m_connection, int32_t(uid), body->GetFileAlias(), Time64());
    });
    // Harmless when there was no connection to begin with or the record was just missing. Both
    // cases, like a read error, are answered with kResultNoRecord.
    if (!read)
        CheckConnection();
    body->SetParamInt(PARAM_RESULT_CODE, read ? kResultOk : kResultNoRecord);
    PostResponse(body.release(), MSG_FETCH_FILE_ATTR_RESPONSE);
}

void CZnDatabaseThread::OnUpdateFileAttrRequest(std::unique_ptr<CZnParamMessageWithFileAlias> body) {
    const uint32_t uid = body->GetParamUInt(PARAM_FILE_HASH, true);
    // Unlike a registration, an update is answered even while disconnected, with kResultFailed.
    body->SetParamInt(PARAM_RESULT_CODE, UpdateFile(*body, int32_t(uid)));
    PostResponse(body.release(), MSG_UPDATE_FILE_ATTR_RESPONSE);
}

// Merges into a row the caller names by uid, so there is no lookup, insert or owner check as in
// RegisterFile. The room for network values still applies, and the channel lists are not
// invalidated.
int32_t CZnDatabaseThread::UpdateFile(CZnParamMessageWithFileAlias& body, int32_t uid) {
    if (!m_connection.IsConnected())
        return kResultFailed;
    if (!m_connection.BeginTransaction()) {
        CheckConnection();
        return kResultFailed;
    }
    int32_t merged = kDbMergeFailed;
    std::vector<int32_t> leftOut;
    const int64_t now = Time64();
    const bool sized = CountNetworkSize(now);
    ZnDbNetworkRoom room = NetworkRoom();
    // Without a current size the limit could not be kept, so a failed count skips the merge and
    // ends in the rollback.
    const bool written = sized && Guarded([&] {
        merged = MergeFileRecord(m_connection, body.GetFileAlias(), uid, false, now, &leftOut, &room);
        return merged == kDbMergeWritten || merged == kDbMergeIncomplete;
    });
    // As in RegisterFile, values left out still count as written: the rest is committed and the
    // answer says it is incomplete.
    if (written && m_connection.Commit())
        return MergeAnswer(merged, uid, leftOut, room, kResultOk);
    m_connection.Rollback();
    CheckConnection();
    return kResultFailed;
}
