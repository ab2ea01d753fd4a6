#pragma once
// The module thread that owns the optional channel database: it connects from the
// "Settings\Database" settings and answers the registration, list, record and
// merge requests of the Kad thread and the application. A lost connection is
// dropped and made again on the next status tick.
#include "core/ZnPartialModuleThread.h"
#include "database/ZnDbChannelLists.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbFileRecord.h"
#include "database/ZnDbOwnerCounts.h"
#include "resources/ZnSettingsDefaults.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class CZnParamMessage;
class CZnParamMessageWithArray;
class CZnParamMessageWithFileAlias;

class CZnDatabaseThread : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnDatabaseThread)
public:
    static constexpr int32_t TIMER_CHECK_DATABASE_STATUS = 114;
    static constexpr int32_t kCheckDatabasePeriodMs = 60000;
    // Until the program runs, the status tick comes this often, so that the first
    // connection is made as soon as it does rather than a whole period later.
    static constexpr int32_t kFirstCheckPeriodMs = 1000;

    // Result codes of the answers.
    static constexpr int32_t kResultOk = 0;
    static constexpr int32_t kResultFailed = 1;
    static constexpr int32_t kResultNoRecord = 15;
    static constexpr int32_t kResultAlreadyRegistered = 31;
    // Not registered: the name or owner cannot be kept as it is (a NUL, a lone
    // surrogate, longer than its column), or the owner has its bound of channels
    // and the channel is not live or none of the owner's may make room for it.
    static constexpr int32_t kResultRefused = 32;
    // The merge was written and the channel kept, but a value was left out: its
    // column cannot keep it whole, or the network's values may not take the room it
    // needs (the dump names it). Not an answer of "written".
    static constexpr int32_t kResultIncomplete = 33;
    // The notes of left-out values the dump keeps, the latest ones.
    static constexpr size_t kMaxLeftOutNotes = 16;
    // How often the size of the network's values in all is counted again from the
    // rows (rows deleted or expired since); in between each merge adds its own.
    static constexpr int64_t kNetworkSizeRecountSeconds = 600;

    CZnDatabaseThread() = default;
    ~CZnDatabaseThread() override;

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;
    bool IsComRequired() override { return true; }
    bool InternalStart() override;
    bool InternalStop() override;
    bool InternalLoadConfig() override;
    void InternalGetSummary(ZnStringList& lines) override;
    void InternalDumpInfo(ZnStringList& lines, uint32_t flags) override;
    bool UsesTimerThread() override { return false; }

    void OnTimer_CheckDatabaseStatus();
    bool FetchFileList(int32_t setType, ZnIntArray& out);
    bool CheckReloadCachedFileList();

    // The embedded default when no connection string is set: an SQLite file in the
    // data folder, with the channel tables created on first use.
    static std::u16string DefaultConnectionString();

    const ZnDbConnection& GetConnection() const { return m_connection; }
    const ZnDbChannelLists& GetLists() const { return m_lists; }

protected:
    // The status tick's period; a test harness shortens it.
    virtual int32_t GetCheckDatabasePeriodMs() const { return kCheckDatabasePeriodMs; }

private:
    void OnRegisterFileRequest(std::unique_ptr<CZnParamMessageWithFileAlias> body);
    void OnFetchFileListRequest(std::unique_ptr<CZnParamMessageWithArray> body);
    void OnFetchFileAttrRequest(std::unique_ptr<CZnParamMessageWithFileAlias> body);
    void OnUpdateFileAttrRequest(std::unique_ptr<CZnParamMessageWithFileAlias> body);

    // Registration inside one transaction: the result code, or kResultFailed after a rollback.
    int32_t RegisterFile(CZnParamMessageWithFileAlias& body);
    int32_t UpdateFile(CZnParamMessageWithFileAlias& body, int32_t uid);
    // The answer for a merge's result, after the values it left out are noted.
    int32_t MergeAnswer(int32_t merged, int32_t uid, const std::vector<int32_t>& leftOut,
                        const ZnDbNetworkRoom& room, int32_t written);
    // On each connection: a database of an earlier version is brought to this
    // version's rows (ZnDbSchemaUpgrade.h). False when that failed.
    bool UpgradeOnConnect();
    // The size of the network's values in all, counted from the rows when it is
    // unknown or older than kNetworkSizeRecountSeconds. False when the count failed.
    bool CountNetworkSize(int64_t now);
    // What a merge's network values may take now.
    ZnDbNetworkRoom NetworkRoom() const;
    // Keeps a note for the dump (the latest kMaxLeftOutNotes).
    void AddValueNote(std::u16string note);
    // After a failed operation: a connection that is gone is closed, so that the
    // next status tick connects again.
    void CheckConnection();

    ZnDbConnection m_connection;
    ZnDbChannelLists m_lists;
    ZnDbOwnerCounts m_owners;
    // "MaxChannelsPerOwner" of "Settings\DBUpdate".
    int32_t m_maxChannelsPerOwner = 0;
    // "MaxNetworkValueSize" of "Settings\DBUpdate", in characters; what the network's
    // values take now (-1 unknown) and when that was last counted from the rows.
    int64_t m_maxNetworkSize = 0;
    int64_t m_networkSize = -1;
    int64_t m_networkSizeCounted = 0;
    // The status tick runs at its regular period (after the first attempt).
    bool m_regularChecks = false;
    // Dump lines: what the step of an earlier version's database did, the values
    // left out or refused.
    std::vector<std::u16string> m_upgradeNotes;
    std::deque<std::u16string> m_leftOutNotes;
};
