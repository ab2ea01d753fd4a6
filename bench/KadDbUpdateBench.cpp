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
#include "core/ZnSettingsStore.h"
#include "database/ZnDbChannelSchema.h"
#include "database/ZnDbConnection.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr int kPassChannels = 10000;
constexpr int kAllQueueIndex = 2;
// More than a minute of starts at the program's rates.
constexpr int kRateChannels = 200;

// Resident memory of the process in KiB.
int64_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

// An SQLite channel database of `channels` registered channels, started as the
// program's database module; false when it cannot run here.
bool StartSeededDatabase(benchmark::State& state, const dbtest::TempFolder& folder, int channels,
                         std::optional<dbtest::RunningDatabase>& database) {
    const std::u16string text = dbtest::SqliteConnectionString(folder.Path() + "/bench.db");
    {
        ZnDbConnection db;
        if (!db.Open(text, 0) || !CreateChannelTables(db)) {
            state.SkipWithError("database not available");
            return false;
        }
    }
    database.emplace();
    if (!database->Start(folder.Path(), text)) {
        state.SkipWithError("database not available");
        return false;
    }
    for (int i = 0; i < channels; ++i) {
        auto* body = new CZnParamMessageWithFileAlias;
        CZnKadFileAlias& alias = body->GetFileAlias();
        alias.fileHash = UINT128(0xBE, uint64_t(i + 1));
        alias.fileType = 4;
        alias.fileName = platform::Utf8ToUtf16("channel " + std::to_string(i));
        // A hundred channels an owner, well within what the database registers of one.
        alias.ownerName = platform::Utf8ToUtf16("bench " + std::to_string(i / 100));
        alias.AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 86400, CZnVariant(u"Jazz"));
        body->SetParamUInt(PARAM_REPLY_THREAD, database->recorder.GetThreadId());
        CZnCustomThread::PostParamMessage(database->module, MSG_REGISTER_FILE_REQUEST, body);
        if (((i + 1) % 500 == 0 || i + 1 == channels) && !database->recorder.Drain((i % 500) + 1)) {
            state.SkipWithError("registrations missing");
            return false;
        }
    }
    return true;
}

void BM_DbUpdatePass10k_Sqlite(benchmark::State& state) {
    dbtest::TempFolder folder;
    std::optional<dbtest::RunningDatabase> database;
    if (!StartSeededDatabase(state, folder, kPassChannels, database))
        return;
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

// Channels a database queue brings in step per minute at the program's limits (from
// an empty settings file): the queue, its session manager slot and the database run
// as in the program, the clock is moved by hand one 2-second step at a time, and
// Kad answers at once (a node without contacts), so that the figure is the bound the
// limits set. Argument: the queue (2 All, with the limits of Hot, Normal, Managed
// and Keywords; 3 Config's limits on the same list).
void BM_DbUpdateQueueChannelsPerMinute(benchmark::State& state) {
    const int32_t index = int32_t(state.range(0));
    dbtest::TempFolder folder;
    std::optional<dbtest::RunningDatabase> database;
    if (!StartSeededDatabase(state, folder, kRateChannels, database))
        return;
    dbtest::OfflineKadNet net;
    auto made = std::make_unique<dbtest::RecordedQueues>(net, database);
    dbtest::RecordedQueues& queues = *made;
    net.SetDbUpdateQueues(std::move(made));
    queues.LoadConfig(ZnSettingsStore());
    CZnDbFileUpdateQueue& queue = queues.GetQueue(kAllQueueIndex);
    const CZnDbFileUpdateQueue& limits = queues.GetQueue(index);
    queue.maxConcurrentSessions = limits.maxConcurrentSessions;
    queue.maxNewSessionsPerSecond = limits.maxNewSessionsPerSecond;
    queue.minimumUpdateIntervalSeconds = 86400; // one pass, longer than the measured minute
    platform::ManualClock clock(1000, platform::Time64() * 1000);
    platform::ScopedClock scoped(clock);
    for (auto _ : state) {
        const int64_t before = queue.sessionsStarted;
        for (int step = 0; step < 60000 / CZnDbFileUpdateQueue::kRunPeriodMs; ++step) {
            clock.Advance(CZnDbFileUpdateQueue::kRunPeriodMs);
            queue.Run(queues);
            net.RunAllSessionManagers();
            net.DoGarbageCollect();
            dbtest::DeliverDbAnswers(*database, queues, std::chrono::milliseconds(20));
        }
        const int64_t started = queue.sessionsStarted - before;
        state.counters["started_per_min"] = double(started);
        state.counters["done_per_min"] = double(started - queue.CountSessions());
    }
}

BENCHMARK(BM_DbUpdateQueueChannelsPerMinute)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
