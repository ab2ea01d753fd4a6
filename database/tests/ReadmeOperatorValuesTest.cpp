// An operator's own description as the README tells the operator to write it (at
// level 48), run as written against a real SQLite file and a real PostgreSQL
// server, then a stranger's newer description and status from the network at
// every level from 0 to 63: the operator's row, the summary column and the
// approval stay as the operator left them.
#include "DbTestBackends.h"
#include "ReadmeBlock.h"
#include "core/Uint128.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbFileRecord.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dbtest::Backend;
using readme_block::IndentedBlock;
using readme_block::ReadReadme;
using readme_block::ReplaceAll;
using readme_block::Statements;

// Runs once for each backend with that backend as its parameter. Block() turns README text into
// statements, and the test runs them over `db`, the same connection it merges the stranger's
// values through.
class ReadmeOperatorValues : public ::testing::TestWithParam<Backend> {
protected:
    // The README's SQLite block `name`, with the PostgreSQL times where the README
    // gives them, and the channel filled in.
    std::vector<std::string> Block(const std::string& name) {
        const std::string readme = ReadReadme();
        std::string block = IndentedBlock(readme, "-- " + name + ", SQLite");
        EXPECT_FALSE(block.empty()) << "the README has no block " << name;
        if (GetParam() == Backend::kPostgres) {
            ReplaceAll(block, "datetime('now')", "now() AT TIME ZONE 'UTC'");
            // The replacement above turns plain datetime('now') into PostgreSQL's form, so a
            // "datetime(" still found belongs to a time with more arguments. That whole line gives
            // way to the README's PostgreSQL line. The title line that comes along with it starts
            // with "--" and is dropped again by Statements().
            const std::string times = IndentedBlock(readme, "-- the times, PostgreSQL");
            const size_t line = block.find("datetime(");
            if (line != std::string::npos && !times.empty()) {
                // On the block's first line rfind finds no newline and gives npos, and npos + 1
                // wraps to 0, the start of the text.
                const size_t start = block.rfind('\n', line) + 1;
                block.replace(start, block.find('\n', line) + 1 - start, times);
            }
        }
        ReplaceAll(block, "CHANNEL_NAME", "Harbour_Radio");
        ReplaceAll(block, "DESCRIPTION", "The harbour's own radio");
        // The apostrophe is doubled last, after the description is in place, because it stands
        // inside an SQL string literal. ReplaceAll goes on behind what it inserted, so the doubled
        // form is not doubled again.
        ReplaceAll(block, "harbour's", "harbour''s");
        return Statements(block);
    }

    ZnDbConnection db;
};

TEST_P(ReadmeOperatorValues, TheOperatorsDescriptionAndApprovalOutlastAStrangersStoresAtEveryLevel) {
    DB_FRESH_OR_SKIP(database, GetParam());
    ASSERT_TRUE(db.Open(database, platform::Time64())) << db.GetLastError();
    CZnKadFileAlias channel;
    ASSERT_TRUE(ParseUint128Hex(channel.fileHash, u"5EA5EA5EA5EA5EA5EA5EA5EA5EA5EA51"));
    channel.fileType = 1;
    channel.fileName = u"Harbour_Radio";
    channel.ownerName = u"default";
    // Registered and first merged two hours back, so that what the operator and then the stranger
    // write carries later times than the channel's first rows.
    const int64_t registered = platform::Time64() - 7200;
    int32_t uid = 0;
    ASSERT_TRUE(InsertFileRecord(db, channel, registered));
    ASSERT_EQ(FindFileRecord(db, channel, uid), 1);
    ASSERT_EQ(MergeFileRecord(db, channel, uid, false, registered), kDbMergeWritten) << db.GetLastError();

    // The description goes in before the approval, statement by statement, so that a failure names
    // the statement that caused it.
    for (const char* name : {"operator's description", "approve a channel"}) {
        const std::vector<std::string> statements = Block(name);
        ASSERT_FALSE(statements.empty()) << name;
        for (const std::string& statement : statements)
            ASSERT_TRUE(ExecuteSqlCommand(db, platform::Utf8ToUtf16(statement))) << statement << "\n"
                                                                                   << db.GetLastError();
    }

    // A stranger's newer description and status at every level, merged as the
    // update passes merge what Kad reports.
    const std::u16string operatorText = u"The harbour's own radio";
    for (int32_t level = 0; level < 64; ++level) {
        SCOPED_TRACE(level);
        // A new alias for each level, so that no value of an earlier round is offered again at the
        // next one.
        CZnKadFileAlias stranger;
        stranger.MergeFrom(channel, true, false);
        stranger.AddSubAttribute(FILE_ATTR_DESCRIPTION, level, 0, 0, 86400, CZnVariant(u"Buy cheap watches"));
        CZnVariant status;
        // 16 differs from the 4 checked below, so a status that slipped through would show.
        status.SetInt(16);
        stranger.AddSubAttribute(FILE_ATTR_STATUS, level, 0, 0, 86400, status);
        ASSERT_EQ(MergeFileRecord(db, stranger, uid, false, platform::Time64()), kDbMergeWritten)
            << db.GetLastError();
        // The merge leaves the merged record in the alias it was given. At level 63 the stranger's
        // text stands above the operator's 48 and still must not be the one that counts.
        EXPECT_EQ(stranger.GetAttributeText(FILE_ATTR_DESCRIPTION, true), operatorText);
    }

    CZnVariant id;
    id.SetInt(uid);
    CZnDbSqlResult rows;
    ASSERT_TRUE(ExecuteSqlQuery(db, rows,
                                u"SELECT fd_text_value FROM tb_file_attr WHERE fd_file_uid = ? AND fd_attr_index = 4 "
                                u"AND fd_level = 48",
                                {id}));
    // A query that finds no row also succeeds, so the row is checked before its field is read.
    ASSERT_NE(rows.GetFirstRecord(), nullptr);
    EXPECT_EQ(rows.GetFirstRecordString(0), operatorText);
    ASSERT_TRUE(ExecuteSqlQuery(db, rows,
                                u"SELECT fd_int_value FROM tb_file_attr WHERE fd_file_uid = ? AND fd_attr_index = 13 "
                                u"AND fd_level = 48",
                                {id}));
    ASSERT_NE(rows.GetFirstRecord(), nullptr);
    EXPECT_EQ(rows.GetFirstRecordInt(0), 4);
    // The summary columns in tb_file are written apart from the attribute rows, so they are
    // checked on their own.
    ASSERT_TRUE(ExecuteSqlQuery(db, rows, u"SELECT fd_description, fd_status FROM tb_file WHERE fd_uid = ?", {id}));
    ASSERT_NE(rows.GetFirstRecord(), nullptr);
    EXPECT_EQ(rows.GetFirstRecordString(0), operatorText);
    EXPECT_EQ(rows.GetFirstRecordInt(1), 4);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadmeOperatorValues, ::testing::ValuesIn(dbtest::AllBackends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return dbtest::BackendName(info.param); });

} // namespace
