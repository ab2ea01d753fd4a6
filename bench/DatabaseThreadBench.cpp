// Requests per second through the database thread: registrations (each a
// transaction with a lookup, an insert and a merge) and list requests (served from
// the cached lists), on SQLite and on a throwaway PostgreSQL cluster.
#include "../database/tests/DbTestCluster.h"
#include "../database/tests/DbThreadHarness.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "database/ZnDbChannelLists.h"
#include "database/ZnDbChannelSchema.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Utf.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// This many requests are posted before the poster waits for their answers, so the database thread
// has up to 50 queued and the figure is throughput, not the latency of a single request.
constexpr int kBatch = 50;

// A fresh channel database of the backend, with its connection string; empty when
// it cannot run here.
struct BenchDatabase {
    // Needed with PostgreSQL too, because the callers pass its path to running.Start. Declared
    // before the cluster, so it is destroyed after it.
    dbtest::TempFolder folder;
    // Stays null on SQLite.
    std::unique_ptr<dbtest::PostgresCluster> cluster;
    std::u16string text;

    // An empty text is the only sign of failure: the callers must test it before they start the
    // database module.
    explicit BenchDatabase(bool postgres) {
        if (postgres) {
            cluster = std::make_unique<dbtest::PostgresCluster>();
            // Returning here leaves text empty, which the callers report as a skipped benchmark.
            if (!cluster->Start())
                return;
            text = cluster->ConnectionString();
        } else {
            text = dbtest::SqliteConnectionString(folder.Path() + "/bench.db");
        }
        // This connection ends with the constructor, before the callers start the module on the
        // same database. The tables therefore exist by the time the first request arrives.
        ZnDbConnection db;
        if (!db.Open(text, 0) || !CreateChannelTables(db))
            text.clear();
    }
};

// Returns without waiting; the answer goes to the thread named in the body's PARAM_REPLY_THREAD.
// The callers allocate the body with new and must not use or delete it after posting.
void Post(dbtest::RunningDatabase& running, uint32_t message, CZnParamMessage* body) {
    CZnCustomThread::PostParamMessage(running.module, message, body);
}

// Posts registrations in batches and drains the answers after each batch. The database is declared
// before the running module, so on return the module is destroyed first, while its folder and
// cluster still exist.
void RegisterThroughput(benchmark::State& state, bool postgres) {
    BenchDatabase database(postgres);
    dbtest::RunningDatabase running;
    if (database.text.empty() || !running.Start(database.folder.Path(), database.text)) {
        state.SkipWithError("database not available");
        return;
    }
    // Runs on through all iterations, so each request names a channel not registered before.
    // Starting again at 0 in each iteration would measure repeated registrations instead.
    int serial = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            auto* body = new CZnParamMessageWithFileAlias;
            CZnKadFileAlias& alias = body->GetFileAlias();
            alias.fileType = 1;
            // The increment happens here, so the owner below uses the new value: serials 1 to 99
            // belong to "bench 0", 100 to 199 to "bench 1".
            alias.fileName = platform::Utf8ToUtf16("channel " + std::to_string(++serial));
            // A hundred channels an owner, well within what the database registers of one.
            alias.ownerName = platform::Utf8ToUtf16("bench " + std::to_string(serial / 100));
            alias.AddSubAttribute(5, 32, 0, 0, 86400, CZnVariant(u"Jazz"));
            body->SetParamUInt(PARAM_REPLY_THREAD, running.recorder.GetThreadId());
            Post(running, MSG_REGISTER_FILE_REQUEST, body);
        }
        // Waits until the whole batch is answered, so the measured time covers the work on the
        // database thread and not just the posting.
        if (!running.recorder.Drain(kBatch)) {
            state.SkipWithError("answers missing");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Fills the table with 1,000 rows outside the timed loop, then asks for the complete list over and
// over in batches.
void ListThroughput(benchmark::State& state, bool postgres) {
    BenchDatabase database(postgres);
    dbtest::RunningDatabase running;
    if (database.text.empty() || !running.Start(database.folder.Path(), database.text)) {
        state.SkipWithError("database not available");
        return;
    }
    {
        // The rows go straight into the table through a connection of their own, without a
        // registration request for each. The block ends that connection before the timing starts.
        ZnDbConnection db;
        db.Open(database.text, 0);
        // One transaction around all inserts, as committing 1,000 rows one by one would make the
        // preparation much slower.
        db.BeginTransaction();
        for (int i = 0; i < 1000; ++i) {
            CZnVariant audience;
            audience.SetInt(i);
            // The values fill the placeholders in order: the name first, then the audience. Row 7
            // becomes "c7" with an audience of 7, while hash, owner and type are the same in all
            // rows.
            ExecuteSqlCommand(db,
                              u"INSERT INTO tb_file (fd_hash_uid, fd_name, fd_owner_name, fd_type, fd_audience_num, "
                              u"fd_active_time) VALUES ('00', ?, 'o', 1, ?, CURRENT_TIMESTAMP)",
                              {CZnVariant(platform::Utf8ToUtf16("c" + std::to_string(i))), audience});
        }
        db.Commit();
    }
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            auto* body = new CZnParamMessageWithArray;
            body->SetParamUInt(PARAM_REPLY_THREAD, running.recorder.GetThreadId());
            body->SetParamUInt(PARAM_FILE_SET_TYPE, ZnDbChannelLists::kAll);
            Post(running, MSG_FETCH_FILE_LIST_REQUEST, body);
        }
        if (!running.recorder.Drain(kBatch)) {
            state.SkipWithError("answers missing");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// BENCHMARK registers functions that take only the state, so these wrappers fix the backend.
void BM_DatabaseRegister_Sqlite(benchmark::State& state) { RegisterThroughput(state, false); }
void BM_DatabaseRegister_Postgres(benchmark::State& state) { RegisterThroughput(state, true); }
void BM_DatabaseList_Sqlite(benchmark::State& state) { ListThroughput(state, false); }
void BM_DatabaseList_Postgres(benchmark::State& state) { ListThroughput(state, true); }

// Real time is needed because the work is done on the database thread: the CPU time of the
// benchmark's own thread would leave it out.
BENCHMARK(BM_DatabaseRegister_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatabaseRegister_Postgres)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatabaseList_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatabaseList_Postgres)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
