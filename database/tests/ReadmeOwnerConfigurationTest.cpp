// The owner's configuration record as the README tells a registrar's operator to
// write it, run as written against a real SQLite file and a real PostgreSQL
// server: the record must be one the registrar reads as a usable configuration
// naming its registrars, and one its merge takes without a complaint.
#include "DbTestBackends.h"
#include "ReadmeBlock.h"
#include "core/ZnParamMessage.h"
#include "core/ZnTextId.h"
#include "core/Uint128.h"
#include "database/ZnDbChannelLists.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbFileRecord.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using dbtest::Backend;
using readme_block::IndentedBlock;
using readme_block::ReadReadme;
using readme_block::ReplaceAll;
using readme_block::Statements;

class ReadmeOwnerConfiguration : public ::testing::TestWithParam<Backend> {};

TEST_P(ReadmeOwnerConfiguration, TheBlockMakesARecordTheRegistrarReadsAndMerges) {
    DB_FRESH_OR_SKIP(database, GetParam());
    const std::string name = GetParam() == Backend::kSqlite ? "SQLite" : "PostgreSQL";
    std::string block = IndentedBlock(ReadReadme(), "-- owner configuration, " + name);
    ASSERT_FALSE(block.empty()) << "the README has no block for " << name;

    const std::u16string owner = u"default";
    UINT128 configId;
    ASSERT_TRUE(ComputeConfigId(configId, owner));
    const UINT128 registrar(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
    ReplaceAll(block, "CONFIG_HASH", configId.FormatAnsi());
    ReplaceAll(block, "REGISTRAR_KAD_ID", registrar.FormatAnsi());

    ZnDbConnection db;
    ASSERT_TRUE(db.Open(database, platform::Time64())) << db.GetLastError();
    const std::vector<std::string> statements = Statements(block);
    ASSERT_EQ(statements.size(), 3u) << block;
    for (const std::string& statement : statements)
        ASSERT_TRUE(ExecuteSqlCommand(db, platform::Utf8ToUtf16(statement))) << statement << "\n" << db.GetLastError();

    // The Config queue's list names the record.
    const int64_t now = platform::Time64();
    ZnDbChannelLists lists;
    ASSERT_TRUE(lists.CheckReload(db, now));
    ASSERT_EQ(lists.Configuration().GetCount(), 1);
    const int32_t uid = lists.Configuration()[0];

    // Read as the Config queue reads it: the owner's configuration, live.
    CZnKadFileAlias config;
    ASSERT_TRUE(FetchDbFile(db, uid, config, now));
    EXPECT_EQ(config.fileType, 49);
    EXPECT_EQ(config.fileHash, configId);
    EXPECT_EQ(config.ownerName, owner);
    EXPECT_EQ(config.fileName, u"");
    const CZnKadFileSubAttribute* ids = config.GetSubAttribute(FILE_ATTR_REGISTRAR_IDS, true);
    ASSERT_NE(ids, nullptr);
    std::set<UINT128> registrars;
    CollectUint128List(ids->value, registrars);
    EXPECT_EQ(registrars, std::set<UINT128>{registrar});
    const CZnKadFileSubAttribute* status = config.GetSubAttribute(FILE_ATTR_STATUS, true);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->value.IsNumeric());
    EXPECT_EQ(status->value.GetInt64(), 4);
    // Set just now (UTC), and far from expiring.
    EXPECT_LT(status->age, 120u);
    EXPECT_LT(ids->age, 120u);
    EXPECT_GT(status->timeToLive, 86400u * 365);
    // Both at a level no store from the network overwrites.
    EXPECT_GT(ids->level, kDbMergeHighestLevel);
    EXPECT_EQ(status->level, kDbStatusLevel);

    // The merge of what Kad reports back keeps the operator's values.
    EXPECT_EQ(MergeFileRecord(db, config, uid, false, now), kDbMergeWritten) << db.GetLastError();
    registrars.clear();
    ASSERT_NE(config.GetSubAttribute(FILE_ATTR_REGISTRAR_IDS, true), nullptr);
    CollectUint128List(config.GetSubAttribute(FILE_ATTR_REGISTRAR_IDS, true)->value, registrars);
    EXPECT_EQ(registrars, std::set<UINT128>{registrar});
    EXPECT_EQ(config.GetSubAttribute(FILE_ATTR_STATUS, true)->value.GetInt64(), 4);
    // No status row of the program's own was added beside the operator's.
    int32_t rows = 0;
    ASSERT_TRUE(ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_file_attr WHERE fd_file_uid = " +
                                            platform::Utf8ToUtf16(std::to_string(uid)),
                                    rows));
    EXPECT_EQ(rows, 2);
    ASSERT_TRUE(ExecuteSqlScalarInt(db, u"SELECT fd_status FROM tb_file WHERE fd_type = 49", rows));
    EXPECT_EQ(rows, 4);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReadmeOwnerConfiguration, ::testing::ValuesIn(dbtest::AllBackends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return dbtest::BackendName(info.param); });

} // namespace
