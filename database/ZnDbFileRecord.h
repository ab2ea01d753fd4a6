#pragma once
// The channel tables as the database thread reads and writes them: tb_file (one
// row per channel alias) and tb_file_attr (one row per stored sub-attribute), the
// lookup and insert of a channel, the fetch of a record into an alias and the merge
// of an alias from Kad into its record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kad/ZnDbNetworkShare.h"

class CZnDbSqlResult;
class CZnKadFileAlias;
class ZnDbConnection;

// Merge outcomes.
inline constexpr int32_t kDbMergeWritten = 1;
inline constexpr int32_t kDbMergeNoRecord = 0;  // no such record, or it is another alias
inline constexpr int32_t kDbMergeFailed = -1;   // a statement failed
// Written, but a value was left out: its column cannot keep it whole.
inline constexpr int32_t kDbMergeIncomplete = 2;

// Registration marker: FILE_ATTR_STATUS at this level, value 2, 30 days.
inline constexpr int32_t kDbStatusLevel = 48;
inline constexpr uint32_t kDbStatusTtl = 2592000;

// The levels the merge inserts and overwrites. A value at another level is never
// inserted and, when stored, only has its expiry extended: what an operator
// writes at 48 or above stays as written, and being the greatest level it is the
// value that counts.
inline constexpr int32_t kDbMergeLowestLevel = kDbNetworkLowestLevel;
inline constexpr int32_t kDbMergeHighestLevel = kDbNetworkHighestLevel;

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

// What the network's values may take in a merge: at most `perChannel` for the
// channel's values in the band, and `leftInAll` more than the database holds now
// (at least what the merge frees of the channel's own). A value that would go over
// either is refused whole, never cut: it is listed in `refused` and the merge is
// kDbMergeIncomplete. `grown` is how much the merge added (less when it freed).
struct ZnDbNetworkRoom {
    struct Refused {
        int32_t attributeIndex = 0;
        int32_t level = 0;
        bool overAll = false; // else over the channel's own bound
    };
    int64_t perChannel = kDbMaxNetworkSizePerChannel;
    int64_t leftInAll = INT64_MAX;
    int64_t grown = 0;
    std::vector<Refused> refused;
};

// Merges the alias into its record, found by identity or by `uid`. Texts are kept
// cleaned (ZnDbText.h) and whole: a value that fd_text_value cannot keep whole (a
// column with a size) is left out, its attribute index added to `leftOut`, and the
// result is kDbMergeIncomplete. On success the alias's attributes are replaced by
// the record's merged ones. The caller runs it inside a transaction, so a failure
// leaves no half merge once rolled back.
int32_t MergeFileRecord(ZnDbConnection& db, CZnKadFileAlias& alias, int32_t uid, bool byIdentity, int64_t now,
                        std::vector<int32_t>* leftOut = nullptr, ZnDbNetworkRoom* room = nullptr);
