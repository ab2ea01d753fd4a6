/*
 * Runs SQL commands, queries and scalar reads against each database backend and checks what comes
 * back. Values go in as bound parameters, and results are read by row, column index or column
 * name. The parameterized tests each open their own connection to a fresh database, so the row
 * counts they expect start from zero. The last test needs no database and covers a connection that
 * fails to open.
 */
#include "database/ZnDbStatement.h"

#include "DbTestBackends.h"
#include "core/ZnSimpleException.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbDate.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"

#include <gtest/gtest.h>

using dbtest::Backend;

namespace {

class ZnDbStatementTest : public ::testing::TestWithParam<Backend> {};

std::string NameOf(const ::testing::TestParamInfo<Backend>& info) { return dbtest::BackendName(info.param); }

// Inserts a channel row with the given name and genre and reads both back.
TEST_P(ZnDbStatementTest, TextsRoundTripUnchanged) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 1));
    EXPECT_EQ(db.GetState(), ZnDbConnection::kConnected);
    EXPECT_FALSE(db.GetDbmsName().empty());

    const std::u16string genre(300, u'g');
    // These hold characters that mean something in SQL text: quotes, a backslash, a statement end,
    // wildcards. Bound as parameters they stay plain data. The 300-letter one is cut to 255 for
    // fd_name but kept whole in fd_description.
    const std::u16string names[] = {u"O'Brien", u"a\\'b", u"x'; DROP TABLE tb_file; --", u"\"%_*?\u00e9\u4e2d",
                                    genre};
    for (const std::u16string& name : names) {
        ASSERT_TRUE(ExecuteSqlCommand(db,
                                      u"INSERT INTO tb_file (fd_hash_uid, fd_name, fd_owner_name, fd_description) "
                                      u"VALUES (?, ?, ?, ?)",
                                      {CZnVariant(u"00"), CZnVariant(name.substr(0, 255)), CZnVariant(u"o"), CZnVariant(name)}))
            << db.GetLastError();
        CZnDbSqlResult result;
        ASSERT_TRUE(ExecuteSqlQuery(db, result, u"SELECT fd_name, fd_description FROM tb_file WHERE fd_description = ?",
                                    {CZnVariant(name)}));
        ASSERT_EQ(result.GetCount(), 1);
        EXPECT_EQ(result.GetFirstRecordString(0), name.substr(0, 255));
        EXPECT_EQ(result.GetFirstRecordString(1), name);
    }
    int32_t count = 0;
    ASSERT_TRUE(ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_file", count));
    // One row per name; the count also shows that the DROP TABLE text was stored and not run.
    EXPECT_EQ(count, 5);
}

TEST_P(ZnDbStatementTest, ColumnsDatesAndNullsReadAsTheirTypes) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 1));
    const int64_t stamp = 1265411103; // 2010-02-05 23:05:03 UTC
    CZnVariant date;
    // An OLE date counts days as a double, and 23:05:03 is not an exact binary fraction of a day,
    // so the way back has to round to the second for stamp to return unchanged.
    date.SetDate(UnixSecondsToOleDate(stamp));
    CZnVariant zero;
    zero.SetInt(0);
    ASSERT_TRUE(ExecuteSqlCommand(db,
                                  u"INSERT INTO tb_file (fd_hash_uid, fd_name, fd_owner_name, fd_type, "
                                  u"fd_created_time, fd_active_time) VALUES (?, ?, ?, ?, ?, ?)",
                                  {CZnVariant(u"AB"), CZnVariant(u"n"), CZnVariant(u"o"), zero, date,
                                   CZnVariant()}))
        << db.GetLastError();
    CZnDbSqlResult result;
    ASSERT_TRUE(ExecuteSqlQuery(db, result,
                                u"SELECT fd_uid AS FD_UID, fd_created_time, fd_active_time, fd_genre FROM tb_file"));
    ASSERT_EQ(result.GetCount(), 1);
    // The query names this column FD_UID, and each spelling has to reach it, so the name lookup
    // ignores case.
    for (const char16_t* spelling : {u"fd_uid", u"FD_UID", u"Fd_Uid"})
        EXPECT_EQ(result.GetColumnIndex(spelling), 0);
    EXPECT_EQ(result.GetColumnIndex(u"fd_missing"), -1);
    // The four columns have indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(result.GetColumn(4), nullptr);
    const CZnDbRecord* row = result.GetFirstRecord();
    EXPECT_GT(row->GetFieldInt(0), 0);
    EXPECT_EQ(OleDateToUnixSeconds(row->GetFieldDouble(1)), stamp);
    EXPECT_TRUE(row->IsFieldEmpty(2));
    // A null reads as 0.0, the same as a stored zero; IsFieldEmpty tells the two apart.
    EXPECT_EQ(row->GetFieldDouble(2), 0.0);
    EXPECT_TRUE(row->IsFieldEmpty(3));
    // An index past the last column gives 0 and does not fail.
    EXPECT_EQ(row->GetFieldInt(9), 0);
    EXPECT_EQ(result.GetColumn(3)->size, 64u);
}

TEST_P(ZnDbStatementTest, EmptyResultsAndFailuresAreTold) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 1));
    CZnDbSqlResult result;
    EXPECT_TRUE(ExecuteSqlQuery(db, result, u"SELECT fd_uid FROM tb_file"));
    EXPECT_EQ(result.GetCount(), 0);
    EXPECT_EQ(result.GetFirstRecord(), nullptr);
    EXPECT_EQ(result.GetFirstRecordString(0), u"");
    int32_t value = 5;
    // No rows is a success for a query but a failure for a scalar read, which has no value to hand
    // back.
    EXPECT_FALSE(ExecuteSqlScalarInt(db, u"SELECT fd_uid FROM tb_file", value));
    EXPECT_FALSE(ExecuteSqlQuery(db, result, u"SELECT nothing FROM no_table"));
    EXPECT_FALSE(db.GetLastError().empty());
    // A rejected statement leaves the connection usable, unlike the failed Open in the last test,
    // after which IsLost is true.
    EXPECT_FALSE(db.IsLost());
    // A text in a column read as an integer is a conversion error, not a crash.
    ASSERT_TRUE(ExecuteSqlCommand(db, u"INSERT INTO tb_file (fd_hash_uid, fd_name, fd_owner_name) VALUES (?,?,?)",
                                  {CZnVariant(u"x"), CZnVariant(u"n"), CZnVariant(u"o")}));
    EXPECT_FALSE(ExecuteSqlScalarInt(db, u"SELECT fd_name FROM tb_file", value));
}

TEST_P(ZnDbStatementTest, RollbackLeavesNothingAndCommitKeepsAll) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 1));
    const std::u16string insert = u"INSERT INTO tb_file (fd_hash_uid, fd_name, fd_owner_name) VALUES ('a','b','c')";
    ASSERT_TRUE(db.BeginTransaction());
    ASSERT_TRUE(ExecuteSqlCommand(db, insert));
    // Undoes the first insert. The final count of 2 comes from the two committed rows; 3 would
    // mean this one had survived.
    ASSERT_TRUE(db.Rollback());
    ASSERT_TRUE(db.BeginTransaction());
    ASSERT_TRUE(ExecuteSqlCommand(db, insert));
    ASSERT_TRUE(ExecuteSqlCommand(db, insert));
    ASSERT_TRUE(db.Commit());
    int32_t count = 0;
    ASSERT_TRUE(ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_file", count));
    EXPECT_EQ(count, 2);
}

INSTANTIATE_TEST_SUITE_P(Databases, ZnDbStatementTest, ::testing::ValuesIn(dbtest::AllBackends()), NameOf);

TEST(ZnDbConnection, BadConnectionStringStaysUnconnected) {
    ZnDbConnection db;
    EXPECT_FALSE(db.Open(u"Driver={No Such Driver};Password=secret;", 1));
    EXPECT_EQ(db.GetState(), ZnDbConnection::kNotConnected);
    // The error text must not repeat the password from the connection string.
    EXPECT_EQ(db.GetLastError().find("secret"), std::string::npos);
    EXPECT_TRUE(db.IsLost());
}

} // namespace
