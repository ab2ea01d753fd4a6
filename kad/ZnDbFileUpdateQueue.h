#pragma once
// One of the seven database update queues of the Kad thread. Every few minutes a
// queue takes a set of channels (from the channel database, or for the register
// queue from the local Kad index) and walks through it with one update session per
// channel, a bounded number at a time and at a bounded start rate:
//   0 init -> 1 fetch list -> 2 wait -> 3 list here -> 5 pass begins -> 6 sessions
//   run -> 7 pass done -> (interval) 1 ...
// A list request whose answer fails or does not come back within the time-out puts
// the queue in 4 (failed); a pass during which the database went away ends in 8
// (failed), at once when it stays away for longer than the time-out; either way
// the next pass follows on the queue's schedule.
#include <cstdint>
#include <string_view>

#include "core/ZnArray.h"
#include "core/ZnCustomContainerObject.h"
#include "kad/ZnDbFileUpdateHost.h"

class CZnDbFileUpdateSessionGroup;
class CZnKadFileGroup;

class CZnDbFileUpdateQueue : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnDbFileUpdateQueue)

public:
    enum FileSetType : int32_t {
        FILE_SET_TYPE_INIT = 0,
        FILE_SET_TYPE_HOT = 1,
        FILE_SET_TYPE_CONFIG = 2,
        FILE_SET_TYPE_NORMAL = 3,
        FILE_SET_TYPE_INACTIVE = 4,
        FILE_SET_TYPE_MANAGED = 5,
        FILE_SET_TYPE_STORE_KEYWORD = 6,
        FILE_SET_TYPE_ALL = 7,
        FILE_SET_TYPE_REGISTER = 8,
    };
    enum State : int32_t {
        STATE_INIT = 0,
        STATE_FETCH_LIST_REQUEST = 1,
        STATE_FETCH_LIST_WAIT = 2,
        STATE_FETCH_LIST_SUCCESS = 3,
        STATE_FETCH_LIST_FAILED = 4,
        STATE_UPDATE_LIST_REQUEST = 5,
        STATE_UPDATE_LIST_PROCESSING = 6,
        STATE_UPDATE_LIST_SUCCESS = 7,
        STATE_UPDATE_LIST_FAILED = 8,
    };

    // The seven queues in their fixed order.
    static constexpr int32_t kQueueCount = 7;
    struct Config {
        const char16_t* label;         // as the test driver and the dump name it
        int32_t labelId;               // of the label the summary shows, in the string table
        int32_t fileSetType;
        const char16_t* intervalKey;   // of "Settings\DBUpdate"
        int32_t minimumUpdateIntervalSeconds; // when the key is missing
        const char16_t* maxSessionKey; // of "Settings\DBUpdate"
        int32_t maxConcurrentSessions;  // when the key is missing
        int32_t maxNewSessionsPerSecond;
    };
    static const Config& GetConfig(int32_t index);

    // The queue is stepped every this many milliseconds; its start rate is counted per step.
    static constexpr int32_t kRunPeriodMs = 2000;
    // A list request whose answer has not come back after this long is taken as lost.
    static constexpr int64_t kFetchListTimeoutSeconds = 120;
    // Channels one register pass takes from the index at most; the rest wait for the
    // next pass, however many other nodes stored.
    static constexpr int32_t kMaxRegisterListCount = 1000;

    int32_t fileSetType = FILE_SET_TYPE_INIT;
    int32_t state = STATE_INIT;
    int64_t stateChangedTime = 0;
    int64_t startUpdateTime = 0;
    ZnIntArray fileList;
    int64_t sessionsStarted = 0;
    int32_t processedCount = 0;
    int32_t candidateFileLimit = 0;
    int64_t lastSessionStartTime = 0;
    int32_t minimumUpdateIntervalSeconds = 0;
    int32_t maxConcurrentSessions = 0;
    int32_t maxNewSessionsPerSecond = 0;
    // When the current fetch was asked for; a failed fetch waits from here.
    int64_t fetchRequestTime = 0;

    void SetState(int32_t value) { SetStateValue(state, value, &stateChangedTime); }
    bool IsRegisterQueue() const { return fileSetType == FILE_SET_TYPE_REGISTER; }
    // The hot, managed and store-keyword queues store a channel's keywords too.
    bool StoresKeywords() const;

    CZnDbFileUpdateSessionGroup* GetSessionGroup(bool create);
    // The register queue's copies of the aliases it registers.
    CZnKadFileGroup* GetRegisterFiles(bool create);
    bool OwnsRegisterCopy(const CZnObject* alias) const;
    int32_t CountSessions() const;

    // Steps while a step changed the state.
    void Run(IZnDbFileUpdateHost& host);
    int32_t Step(IZnDbFileUpdateHost& host);
    // The database's list came back; false when the queue did not wait for it.
    bool OnFetchFileList(int32_t result, const ZnIntArray& list);

    static std::u16string GetFileSetTypeName(int32_t type);
    static std::u16string GetStateName(int32_t state);
    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    int32_t StepInit();
    int32_t StepFetchListRequest(IZnDbFileUpdateHost& host);
    int32_t StepUpdateListProcessing(IZnDbFileUpdateHost& host);
    // Runs every session once and deletes those that ended; the count left.
    int32_t RunSessions(IZnDbFileUpdateHost& host);
    // While a pass runs: whether the database is gone for longer than the time-out.
    bool HasLostDatabase(IZnDbFileUpdateHost& host);
    bool m_badLimitsFlagged = false;
    int64_t m_databaseLostTime = 0;
    // The database was gone at some step of the current pass.
    bool m_passLostDatabase = false;
};
