#include "database/ZnDbOwnerRoom.h"

#include "core/ZnCaseFolding.h"
#include "database/ZnDbDate.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSubAttribute.h"

#include <string>

namespace {

// Not approved: no status under which the operator lists a channel, not seen live
// since the bound, and holding no value at the operator's levels (48 and above) but
// the registration status the program itself writes at 48; oldest first. SQL
// lower() narrows the owners (ASCII at least); the program's own case table decides.
constexpr char16_t kQueryStale[] =
    u"SELECT fd_uid, fd_owner_name FROM tb_file WHERE fd_type <> 49 AND fd_status NOT IN (4, 5, 8, 9, 12, 16) "
    u"AND (fd_active_time IS NULL OR fd_active_time < ?) AND lower(fd_owner_name) = lower(?) "
    u"AND NOT EXISTS (SELECT 1 FROM tb_file_attr a WHERE a.fd_file_uid = tb_file.fd_uid AND a.fd_level >= 48 "
    u"AND NOT (a.fd_attr_index = 13 AND a.fd_level = 48)) "
    u"ORDER BY fd_created_time, fd_uid";

} // namespace

bool IsLiveChannel(const CZnKadFileAlias& alias) {
    for (int32_t index : {FILE_ATTR_AUDIENCE_NUM, FILE_ATTR_QUALITY})
        if (const CZnKadFileSubAttribute* sub = alias.GetSubAttribute(index, true))
            if (int64_t(sub->age) < kDbLiveSeconds)
                return true;
    return false;
}

int32_t MakeRoomForLiveChannel(ZnDbConnection& db, std::u16string_view owner, int64_t now) {
    CZnDbSqlResult rows;
    if (!ExecuteSqlQuery(db, rows, kQueryStale,
                         {UnixSecondsToDateVariant(now - kDbLiveSeconds), CZnVariant(std::u16string(owner))}))
        return -1;
    for (const CZnDbRecord* row = rows.GetFirstRecord(); row; row = rows.GetNextRecord(row)) {
        if (row->IsFieldEmpty(1) || !ZnEqualsNoCase(row->GetFieldString(1), owner))
            continue;
        CZnVariant uid;
        uid.SetInt64(row->GetFieldInt(0));
        return ExecuteSqlCommand(db, u"DELETE FROM tb_file_attr WHERE fd_file_uid = ?", {uid}) &&
                       ExecuteSqlCommand(db, u"DELETE FROM tb_file WHERE fd_uid = ?", {uid})
                   ? 1
                   : -1;
    }
    return 0;
}
