#include "database/ZnDbSchemaUpgrade.h"

#include "database/ZnDbChannelSchema.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnDbNetworkShare.h"

#include <string>

namespace {

CZnVariant Int(int64_t n) {
    CZnVariant v;
    v.SetInt64(n);
    return v;
}

// Of each attribute's rows at 16 to 47, the greatest, when nothing of that attribute
// lies above it up to the raised level.
constexpr char16_t kRaise[] =
    u"UPDATE tb_file_attr SET fd_level = ? WHERE fd_level BETWEEN ? AND ? AND NOT EXISTS "
    u"(SELECT 1 FROM tb_file_attr h WHERE h.fd_file_uid = tb_file_attr.fd_file_uid AND "
    u"h.fd_attr_index = tb_file_attr.fd_attr_index AND h.fd_level > tb_file_attr.fd_level AND h.fd_level <= ?)";

bool Steps(ZnDbConnection& db, bool markerTable, ZnDbUpgrade& done) {
    const ZnDbParams band = {Int(kDbNetworkLowestLevel), Int(kDbNetworkHighestLevel)};
    if (!ExecuteSqlCommand(db, u"DELETE FROM tb_file_attr WHERE fd_level = ?", {Int(kDbLostLevel)}, &done.dropped) ||
        !ExecuteSqlCommand(db, kRaise, {Int(kDbRaisedLevel), band[0], band[1], Int(kDbRaisedLevel)}, &done.raised) ||
        !ExecuteSqlCommand(db, u"DELETE FROM tb_file_attr WHERE fd_level BETWEEN ? AND ?", band, &done.beneath))
        return false;
    if (!markerTable && !ExecuteSqlCommand(db, kDbSchemaTable))
        return false;
    return ExecuteSqlCommand(db, u"DELETE FROM tb_schema") &&
           ExecuteSqlCommand(db, u"INSERT INTO tb_schema (fd_version) VALUES (?)", {Int(kDbSchemaVersion)});
}

} // namespace

bool UpgradeChannelDatabase(ZnDbConnection& db, ZnDbUpgrade& done) {
    done = {};
    // Outside the transaction: a missing table is an error, which on some DBMS ends
    // the transaction it happens in.
    int32_t version = 0;
    int32_t markers = 0;
    const bool markerTable = ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_schema", markers);
    if (markerTable && markers > 0 && ExecuteSqlScalarInt(db, u"SELECT MAX(fd_version) FROM tb_schema", version) &&
        version >= kDbSchemaVersion)
        return true;
    if (!db.BeginTransaction())
        return false;
    if (!Steps(db, markerTable, done) || !db.Commit()) {
        db.Rollback();
        done = {};
        return false;
    }
    done.ran = true;
    return true;
}
