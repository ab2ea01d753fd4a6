// One update pass of the All queue over 10,000 channels of an SQLite channel
// database: every channel read, searched in Kad (a node without contacts, so the
// Kad part is the local lookup and the session bookkeeping), merged into the
// database and stored back. The queue's limits and its session manager slot's
// start rate are raised so that the pass is bound by the work and not by the rates
// (at the program's rates a pass over 10,000 channels takes hours by design). Reports the pass's wall time and
// the growth of the process's resident memory during it.
#include "../database/tests/DbTestCluster.h"
#include "../database/tests/DbThreadHarness.h"
#include "../database/tests/KadDbUpdateHarness.h"
#include "core/ZnAppProfile.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "database/ZnDbChannelSchema.h"
#include "database/ZnDbConnection.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Utf.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr int kPassChannels = 10000;
constexpr int kAllQueueIndex = 2;

// Resident memory of the process in KiB.
int64_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

void BM_DbUpdatePass10k_Sqlite(benchmark::State& state) {
    dbtest::TempFolder folder;
    const std::u16string text = dbtest::SqliteConnectionString(folder.Path() + "/bench.db");
    {
        ZnDbConnection db;
        if (!db.Open(text, 0) || !CreateChannelTables(db)) {
            state.SkipWithError("database not available");
            return;
        }
    }
    std::optional<dbtest::RunningDatabase> database;
    database.emplace();
    if (!database->Start(folder.Path(), text)) {
        state.SkipWithError("database not available");
        return;
    }
    for (int i = 0; i < kPassChannels; ++i) {
        auto* body = new CZnParamMessageWithFileAlias;
        CZnKadFileAlias& alias = body->GetFileAlias();
        alias.fileHash = UINT128(0xBE, uint64_t(i + 1));
        alias.fileType = 4;
        alias.fileName = platform::Utf8ToUtf16("channel " + std::to_string(i));
        alias.ownerName = u"bench";
        alias.AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 86400, CZnVariant(u"Jazz"));
        body->SetParamUInt(PARAM_REPLY_THREAD, database->recorder.GetThreadId());
        CZnCustomThread::PostParamMessage(database->module, MSG_REGISTER_FILE_REQUEST, body);
        if ((i + 1) % 500 == 0 && !database->recorder.Drain(500)) {
            state.SkipWithError("registrations missing");
            return;
        }
    }
    dbtest::OfflineKadNet net;
    auto made = std::make_unique<dbtest::RecordedQueues>(net, database);
    dbtest::RecordedQueues& queues = *made;
    net.SetDbUpdateQueues(std::move(made));
    CZnDbFileUpdateQueue& all = queues.GetQueue(kAllQueueIndex);
    // One pass per iteration: the next may not start behind the measured one.
    all.minimumUpdateIntervalSeconds = 86400;
    all.maxConcurrentSessions = 200; // at most what its session manager slot admits at once
    all.maxNewSessionsPerSecond = 100;
    // The queue's session manager slot starts two Kad sessions per 2 s in the
    // program; here it may start as many as the pass asks for.
    CZnKadSessionManager& slot = net.GetSessionManager(CZnKadDbUpdateQueues::GetSessionManagerIndex(kAllQueueIndex));
    slot.newSessionLimiter = ZnRateLimiter(1000000, 1000);
    slot.maxActiveSessions = 1000;
    for (auto _ : state) {
        const int64_t before = ResidentKiB();
        const auto start = std::chrono::steady_clock::now();
        all.state = CZnDbFileUpdateQueue::STATE_FETCH_LIST_REQUEST;
        if (!dbtest::RunDbUpdatePass(*database, net, queues, kAllQueueIndex, 100000)) {
            state.SkipWithError("pass did not end");
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["channels"] = all.processedCount;
        state.counters["rss_growth_KiB"] = double(ResidentKiB() - before);
        state.counters["channels_per_s"] = all.processedCount / seconds;
    }
}

BENCHMARK(BM_DbUpdatePass10k_Sqlite)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

} // namespace
