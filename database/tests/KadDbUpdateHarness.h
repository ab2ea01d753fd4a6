#pragma once
// A Kad thread that is not started, with database update queues whose requests go
// to the running database thread and whose answers the test hands back: the Kad
// side of the channel database without the network. For tests and benchmarks.
#include "DbThreadHarness.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"

namespace dbtest {

// Steps run as if the program's modules ran; no connection is ever made.
class OfflineKadNet : public CZnKadNetThread {
public:
    bool CanRunSearchSteps() override { return true; }
    int32_t RunConnectionState(CZnBaseConnection*) override { return 0; }
};

// Queues that treat Kad as healthy and have the database answer the recorder of
// the running database.
class RecordedQueues : public CZnKadDbUpdateQueues {
public:
    RecordedQueues(CZnKadNetThread& thread, const std::optional<RunningDatabase>& database)
        : CZnKadDbUpdateQueues(thread), m_database(database) {}
    bool IsDbUpdateKadHealthy() override { return true; }
    // Each channel detail a session stores into Kad, as the store carries it.
    bool StartDbStoreFileDetail(CZnDbFileUpdateSession& session, const CZnKadFileAlias& alias,
                                const UINT128& node) override {
        CZnParamMessage record;
        AddParameters_FileInfo(record, alias, 1, true);
        detailStores.push_back(record);
        return CZnKadDbUpdateQueues::StartDbStoreFileDetail(session, alias, node);
    }

    std::vector<CZnParamMessage> detailStores;

protected:
    bool PostToThread(uint32_t threadId, uint32_t messageId, std::unique_ptr<CZnParamMessage> body) override {
        for (int32_t key : {PARAM_REPLY_THREAD, PARAM_REPLY_THREAD_MASTER})
            if (body->HasParam(key))
                body->SetParamUInt(key, m_database ? m_database->recorder.GetThreadId() : 0);
        return CZnKadDbUpdateQueues::PostToThread(threadId, messageId, std::move(body));
    }

private:
    const std::optional<RunningDatabase>& m_database;
};

// Hands the database's answers to the queues until none came within `wait`, or,
// after the first, within `gap`.
inline void DeliverDbAnswers(RunningDatabase& database, CZnKadDbUpdateQueues& queues, std::chrono::milliseconds wait,
                             std::chrono::milliseconds gap = std::chrono::milliseconds(50)) {
    for (auto answer = database.recorder.Next(wait); answer.second; answer = database.recorder.Next(wait)) {
        switch (answer.first) {
        case MSG_FETCH_FILE_LIST_RESPONSE: queues.OnFetchFileListResponse(std::move(answer.second)); break;
        case MSG_FETCH_FILE_ATTR_RESPONSE: queues.OnFetchFileAttrResponse(std::move(answer.second)); break;
        case MSG_UPDATE_FILE_ATTR_RESPONSE: queues.OnUpdateFileAttrResponse(std::move(answer.second)); break;
        case MSG_REGISTER_FILE_RESPONSE: queues.OnRegisterFileResponse(std::move(answer.second)); break;
        default: break;
        }
        wait = gap;
    }
}

// Steps one queue, the Kad sessions and the answers until its pass is over;
// false after `rounds` steps.
inline bool RunDbUpdatePass(RunningDatabase& database, OfflineKadNet& net, CZnKadDbUpdateQueues& queues,
                            int32_t index, int rounds = 200) {
    CZnDbFileUpdateQueue& queue = queues.GetQueue(index);
    for (int round = 0; round < rounds; ++round) {
        queue.Run(queues);
        net.RunAllSessionManagers();
        net.DoGarbageCollect();
        if (queue.state == CZnDbFileUpdateQueue::STATE_UPDATE_LIST_SUCCESS && queue.CountSessions() == 0)
            return true;
        DeliverDbAnswers(database, queues, std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace dbtest
