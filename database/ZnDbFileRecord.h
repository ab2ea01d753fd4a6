#pragma once
// The channel tables as the database thread reads and writes them: tb_file (one
// row per channel alias) and tb_file_attr (one row per stored sub-attribute), the
// lookup and insert of a channel, the fetch of a record into an alias and the merge
// of an alias from Kad into its record.
#include <cstddef>
#include <cstdint>

#include "kad/ZnDbNetworkValues.h"

class CZnDbSqlResult;
class CZnKadFileAlias;
class ZnDbConnection;

// Merge outcomes.
inline constexpr int32_t kDbMergeWritten = 1;
inline constexpr int32_t kDbMergeNoRecord = 0;  // no such record, or it is another alias
inline constexpr int32_t kDbMergeFailed = -1;   // a statement failed

// Registration marker: FILE_ATTR_STATUS at this level, value 2, 30 days.
inline constexpr int32_t kDbStatusLevel = 48;
inline constexpr uint32_t kDbStatusTtl = 2592000;

// The levels the merge inserts and overwrites: the network's, and the database's
// own for its operator's values. A value at another level is never inserted and,
// when stored, only has its expiry extended.
inline constexpr int32_t kDbMergeLowestLevel = kDbNetworkLevel;
inline constexpr int32_t kDbMergeHighestLevel = 47;

// fd_text_value keeps at most this many UTF-16 units (fewer when its column says
// so): as much as the widest summary column.
inline constexpr size_t kDbMaxTextValueUnits = 2048;

// The fd_uid of the alias's row: hash equal, name and owner equal ignoring case by
// the program's one case table (the same on every DBMS). 1 found, 0 none, -1 failure.
int32_t FindFileRecord(ZnDbConnection& db, const CZnKadFileAlias& alias, int32_t& uid);
// Inserts the alias's row with status 2 and the creation time; false on failure.
bool InsertFileRecord(ZnDbConnection& db, const CZnKadFileAlias& alias, int64_t now);

// Adds the tb_file_attr rows of the result to the alias (locale 0); with liveOnly
// rows with less than 600 seconds to live are left out. False when a column is
// missing (nothing added).
bool LoadAttributeRows(CZnKadFileAlias& alias, const CZnDbSqlResult& rows, bool liveOnly, int64_t now);

// Fills the alias with the identity of record `uid` and its live sub-attributes.
// False when there is no such row, its hash is not 32 hexadecimal digits or a query
// fails.
bool FetchDbFile(ZnDbConnection& db, int32_t uid, CZnKadFileAlias& alias, int64_t now);

// Merges the alias into its record, found by identity or by `uid`. Texts are kept
// as the columns can hold them (ZnDbText.h); a value of bytes too long for
// fd_text_value is left out. On success the alias's attributes are replaced by the
// record's merged ones. The caller runs it
// inside a transaction, so a failure leaves no half merge once rolled back.
int32_t MergeFileRecord(ZnDbConnection& db, CZnKadFileAlias& alias, int32_t uid, bool byIdentity, int64_t now);
