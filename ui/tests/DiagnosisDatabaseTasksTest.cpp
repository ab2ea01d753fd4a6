// The diagnosis dialog's database tasks against a real data source (SQLite
// through ODBC): the channel import and the publish-location listing.
#include "core/ZnStringUtils.h"
#include "core/ZnTextId.h"
#include "core/tests/TempFolder.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Utf.h"
#include "ui/ZnDiagnosisDatabaseTasks.h"

#include <gtest/gtest.h>

namespace {

// Gives each test its own database file. The fixture's connection only prepares tables; the tasks
// under test get the connection string and open the source themselves.
class DiagnosisDatabaseTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = platform::Utf8ToUtf16("Driver={SQLite3};Database=" + folder.File("source.db") + ";");
        ASSERT_TRUE(connection.Open(source, 0)) << connection.GetLastError() << " (install libsqliteodbc)";
    }
    // A failed assertion leaves only this function, so the calling test goes on after it.
    void Run(const std::u16string& sql) { ASSERT_TRUE(ExecuteSqlCommand(connection, sql)) << connection.GetLastError(); }
    // Three of the four rows have status 2 and are counted by the import; the one with status 1 is
    // not. Of those three only Jazz can be imported: one title has 256 characters and one row has
    // no location.
    void MakeSources() {
        Run(u"CREATE TABLE tb_source (fd_status INTEGER, fd_title_final TEXT, fd_genre_final TEXT, "
            u"fd_author_final TEXT, fd_copyright_final TEXT, fd_description_final TEXT, fd_publisher_final TEXT, "
            u"fd_stream_location TEXT, fd_audience_num INTEGER, fd_quality_evaluate REAL, fd_rate_origin INTEGER, "
            u"fd_hide_address_custom INTEGER, fd_keywords_admin TEXT)");
        Run(u"INSERT INTO tb_source VALUES (2, 'Jazz', 'Music', 'Ann', '', 'Jazz all day', 'Pub', "
            u"'MMS://Host/Jazz', 50, 4.5, 300, 1, 'jazz')");
        Run(u"INSERT INTO tb_source VALUES (2, '" + std::u16string(256, u'x') +
            u"', '', '', '', '', '', 'mms://h/b', 40, 0, 0, 0, '')");
        Run(u"INSERT INTO tb_source VALUES (2, 'NoLocation', '', '', '', '', '', '', 30, 0, 0, 0, '')");
        Run(u"INSERT INTO tb_source VALUES (1, 'Off', '', '', '', '', '', 'mms://h/off', 20, 0, 0, 0, '')");
    }

    // Declared before the connection so that it is destroyed after it, when the database file is
    // closed.
    TempFolder folder;
    std::u16string source;
    ZnDbConnection connection;
};

TEST_F(DiagnosisDatabaseTasksTest, ImportsEveryRowWithATitleAndALocation) {
    MakeSources();
    ZnLines lines;
    std::vector<std::unique_ptr<CZnParamMessageWithFileAlias>> requests;
    ImportChannelSources(source, u"owner", true, lines,
                         [&](std::unique_ptr<CZnParamMessageWithFileAlias> request) {
                             requests.push_back(std::move(request));
                         });
    // The count covers all rows with status 2, including the two that are then passed over without
    // a line of their own.
    EXPECT_EQ(lines, (ZnLines{u"parsing 3 files", u"Importing Jazz (No. 1)"}));
    ASSERT_EQ(requests.size(), 1u);
    const CZnKadFileAlias& alias = requests[0]->GetFileAlias();
    EXPECT_EQ(alias.fileName, u"Jazz");
    EXPECT_EQ(alias.ownerName, u"owner");
    EXPECT_EQ(alias.fileType, 1);
    UINT128 hash;
    // The hash is taken from the lower-case location with a prefix, so spellings that differ in
    // case give the same channel. The stored location keeps its original case.
    ComputePrefixedStringId(hash, u"wms:", u"mms://host/jazz");
    EXPECT_EQ(alias.fileHash, hash);
    EXPECT_EQ(alias.GetAttributeText(FILE_ATTR_GENRE, false), u"Music");
    EXPECT_EQ(alias.GetAttributeText(FILE_ATTR_STREAM_LOCATION, false), u"MMS://Host/Jazz");
    EXPECT_EQ(ToLowerCaseString(alias.GetAttributeText(FILE_ATTR_PUBLISH_LOCATION, false)).rfind(u"vm://", 0), 0u);
    ASSERT_NE(alias.GetSubAttribute(FILE_ATTR_QUALITY, false), nullptr);
    // The quality is stored in tenths: 4.5 in the source becomes 45.
    EXPECT_EQ(alias.GetSubAttribute(FILE_ATTR_QUALITY, false)->value.GetInt(), 45);
    // The source's 1 is stored as 2, so the column is translated and not copied.
    EXPECT_EQ(alias.GetSubAttribute(FILE_ATTR_HIDE_ADDRESS, false)->value.GetInt(), 2);
    EXPECT_EQ(alias.GetSubAttribute(FILE_ATTR_COPYRIGHT, false), nullptr);  // empty: not added
}

TEST_F(DiagnosisDatabaseTasksTest, NothingIsImportedWhenTheTargetIsNotReadyOrTheSourceIsWrong) {
    MakeSources();
    size_t sent = 0;
    const ZnRegisterSink count = [&](std::unique_ptr<CZnParamMessageWithFileAlias>) { ++sent; };
    ZnLines lines;
    // The source is still opened and counted when the target is not ready; the task stops before
    // the first row.
    ImportChannelSources(source, u"", false, lines, count);
    EXPECT_EQ(lines, (ZnLines{u"parsing 3 files", u"VM Database is not ready."}));
    lines.clear();
    ImportChannelSources(u"Driver={No Such Driver};", u"", true, lines, count);
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, as the rest comes from the driver manager. 16389 is 0x4005, the
    // low half of 0x80004005, which read as a signed number is -2147467259.
    EXPECT_EQ(lines[0].rfind(u"Open Database got error 16389(HR=-2147467259(0x80004005)), ", 0), 0u);
    lines.clear();
    Run(u"CREATE TABLE tb_file (fd_uid INTEGER, fd_type INTEGER)");
    ListPublishLocationRepairs(source, lines);  // a table without the columns: silently nothing more
    EXPECT_EQ(lines, (ZnLines{u"parsing 0 files"}));
    EXPECT_EQ(sent, 0u);
}

TEST_F(DiagnosisDatabaseTasksTest, PublishLocationRepairsArePrintedNotRun) {
    Run(u"CREATE TABLE tb_file (fd_uid INTEGER, fd_hash_uid TEXT, fd_name TEXT, fd_owner_name TEXT, fd_type INTEGER, "
        u"fd_status INTEGER, fd_genre TEXT, fd_name_alias TEXT)");
    Run(u"INSERT INTO tb_file VALUES (7, '00112233445566778899AABBCCDDEEFF', 'Rock', 'me', 1, 0, 'Music', '')");
    // Same hash as the first row but type 9, so the type alone keeps it out of the count and the
    // listing.
    Run(u"INSERT INTO tb_file VALUES (8, '00112233445566778899AABBCCDDEEFF', 'Other', 'me', 9, 0, '', '')");
    ZnLines lines;
    ListPublishLocationRepairs(source, lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"parsing 1 files");
    EXPECT_EQ(lines[1], u"Parsing Rock(No.0)");
    // The database has no tb_file_attr table, so this statement could not even run here. Only its
    // start is compared, since the location itself is generated.
    EXPECT_EQ(lines[2].rfind(u"UPDATE tb_file_attr SET fd_text_value = 'VM://", 0), 0u);
    // The uid in the condition is that of the row with type 1, which ties the statement to its
    // file.
    EXPECT_NE(lines[2].find(u"' WHERE fd_file_uid = 7 AND fd_attr_index = 29 AND fd_level = 32"), std::u16string::npos);
}

} // namespace
