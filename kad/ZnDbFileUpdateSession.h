#pragma once
// One channel of a database update queue's pass brought in step between the
// channel database and Kad. For the database queues: the database record, then a
// Kad detail search, then Kad's view merged into the database, then the merged
// record stored into Kad (details, and keywords for some queues). For the register
// queue: the owner's registrars are asked for the channel and it is handed to them,
// or, when this node is one of them, to its own database.
//
// The session is a state machine stepped by its queue every 2 seconds, by the
// database's answers and by the ends of the Kad sessions it started. Every wait has
// a time-out, so a lost answer ends the session instead of holding its queue.
#include <cstdint>

#include "kad/ZnDbFileUpdateHost.h"
#include "net/ZnBaseSession.h"

class CZnKadFileAlias;
class CZnKadFileAlias_DB;
class CZnKadFileAlias_Kad;

class CZnDbFileUpdateSession : public CZnBaseSession {
    ZN_DECLARE_RUNTIME_CLASS(CZnDbFileUpdateSession)

public:
    enum State : int32_t {
        STATE_INIT = 0,
        STATE_FETCH_DB_FILE_REQUEST = 1,
        STATE_FETCH_DB_FILE_WAIT = 2,
        STATE_FETCH_DB_FILE_SUCCESS = 3,
        STATE_FETCH_DB_FILE_FAILED = 4,
        STATE_FETCH_KAD_FILE_REQUEST = 5,
        STATE_FETCH_KAD_FILE_WAIT = 6,
        STATE_FETCH_KAD_FILE_SUCCESS = 7,
        STATE_FETCH_KAD_FILE_FAILED = 8,
        STATE_MERGE_REQUEST = 9,
        STATE_MERGE_PROCESSING = 10,
        STATE_MERGE_SUCCESS = 11,
        STATE_MERGE_FAILED = 12,
        STATE_UPDATE_DB_FILE_REQUEST = 13,
        STATE_UPDATE_DB_FILE_WAIT = 14,
        STATE_UPDATE_DB_FILE_SUCCESS = 15,
        STATE_UPDATE_DB_FILE_FAILED = 16,
        STATE_UPDATE_KAD_FILE_REQUEST = 17,
        STATE_UPDATE_KAD_FILE_WAIT = 18,
        STATE_UPDATE_KAD_FILE_SUCCESS = 19,
        STATE_UPDATE_KAD_FILE_FAILED = 20,
        STATE_STOPPED = 21,
    };
    static constexpr int32_t kStateCount = 22;

    // A database answer not back after this long is taken as lost; a request that
    // cannot be sent for this long ends the session too.
    static constexpr int64_t kDbAnswerTimeoutSeconds = 120;
    // Kad searches and stores always end; this only bounds a session whose ends
    // were lost with them.
    static constexpr int64_t kKadWaitTimeoutSeconds = 900;
    // A status older than this counts as stale when its value is 0, 1 or 3.
    static constexpr uint32_t kStaleStatusSeconds = 604800;
    static constexpr uint32_t kDbAgeingSeconds = 60;
    // The database's answer to a merge that kept the channel but left out a value
    // (its column cannot keep it whole, or the network's values may not take more
    // room): the merge was written, and the database's dump names the value. For
    // the queues it is the merge's success.
    static constexpr int32_t kDbMergedValueLeftOut = 33;
    // Whether a database answer says that the merge was written: 0, or 33.
    static bool IsDbMergeWritten(int32_t result) { return result == 0 || result == kDbMergedValueLeftOut; }

    int32_t fileNumber = 0;
    int32_t pendingCount = 0;
    int32_t state = STATE_INIT;
    int64_t stateChangedTime = 0;

    void SetState(int32_t value) { SetStateValue(state, value, &stateChangedTime); }
    bool IsStopped() const { return state == STATE_STOPPED; }

    // The queue two levels up, or null.
    CZnDbFileUpdateQueue* GetQueue();
    bool IsRegisterSession();
    // The session's copies of the channel, created on demand.
    CZnKadFileAlias_DB* GetDbAlias(bool create);
    CZnKadFileAlias_Kad* GetKadAlias(bool create);
    void DeleteDbAlias();

    // Steps while a step changed the state.
    void Run(IZnDbFileUpdateHost& host);
    int32_t Step(IZnDbFileUpdateHost& host);

    // The database's record came back (result code and record); false when the
    // session did not wait for it.
    bool OnFetchFileAttr(IZnDbFileUpdateHost& host, int32_t result, const CZnKadFileAlias& record);
    bool OnUpdateFileAttr(IZnDbFileUpdateHost& host, int32_t result, const CZnKadFileAlias& record);
    // A detail search ended with what it found; the last one to end moves the session.
    bool OnKadSearchEnded(IZnDbFileUpdateHost& host, const CZnKadFileAlias* found);
    bool OnKadStoreEnded();

    // A live, numeric, fresh status: the channel takes part in the update.
    static bool IsStatusUsable(const CZnKadFileAlias& alias);
    static const char* GetStateName(int32_t state);

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    void Stop() { SetState(STATE_STOPPED); }
    int32_t StepFetchKadFileRequest(IZnDbFileUpdateHost& host);
    int32_t StepFetchKadFileRequest_Register(IZnDbFileUpdateHost& host);
    int32_t StepMergeProcessing(IZnDbFileUpdateHost& host);
    int32_t StepUpdateKadFileRequest(IZnDbFileUpdateHost& host);
    int32_t StepUpdateKadFileRequest_Register(IZnDbFileUpdateHost& host);
    int32_t WaitOrTimeOut(int64_t seconds, int32_t failedState);
    CZnKadFileAlias* FindRegisterCopy();
};

// A queue's sessions; counts every session ever added.
class CZnDbFileUpdateSessionGroup : public CZnBaseSessionGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnDbFileUpdateSessionGroup)

public:
    int64_t sessionsAdded = 0;

    void OnAddChild(CZnObject* child) override;
};
