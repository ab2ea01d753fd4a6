/*
 * Reads channel rows from a database named by a connection string and turns them into registration
 * requests or into printed UPDATE statements. Both tasks take the same path: connect, select,
 * count the rows, find the columns by name, then walk the rows. The first step that fails ends the
 * task, and the lines gathered so far stay with the caller. Requests leave through the sink one at
 * a time, together with their ownership.
 */
#include "ui/ZnDiagnosisDatabaseTasks.h"

#include "core/Uint128.h"
#include "core/ZnStringUtils.h"
#include "core/ZnTextId.h"
#include "core/ZnVariant.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Utf.h"
#include "transceiver/ZnChannelLink.h"

#include <array>

namespace {

// The repair listing spells the same level out as fd_level = 32 in its statements.
constexpr int32_t kImportLevel = 32;
constexpr uint32_t kImportTtl = 2592000;
constexpr size_t kMaxTitleChars = 255;
constexpr int32_t kFileTypeLiveStream = 1;
constexpr int32_t kHresultFail = int32_t(0x80004005);

// The error code is fixed, so each failure prints 16389 (0x4005, the low 16 bits) and 0x80004005;
// what tells failures apart is the connection's own error text at the end.
std::u16string DataSourceError(const char* step, const ZnDbConnection& connection) {
    return platform::Format(u"%s got error %d(HR=%d(0x%x)), %s", step, kHresultFail & 0xFFFF, kHresultFail,
                            uint32_t(kHresultFail), connection.GetLastError());
}

// The result's index of each name, or an empty array when one is missing.
template <size_t N>
bool FindColumns(const CZnDbSqlResult& result, const std::array<const char16_t*, N>& names,
                 std::array<int32_t, N>& indexes) {
    // Stops at the first missing name and leaves the later entries as they were, so the indexes
    // may be used only after true.
    for (size_t i = 0; i < N; ++i) {
        indexes[i] = result.GetColumnIndex(names[i]);
        if (indexes[i] < 0)
            return false;
    }
    return true;
}

// On failure the line is already appended, and the caller only has to return.
bool Connect(ZnDbConnection& connection, std::u16string_view connectionString, ZnLines& lines) {
    if (connection.Open(connectionString, platform::Time64()))
        return true;
    lines.push_back(DataSourceError("Open Database", connection));
    return false;
}

// An empty text adds no attribute at all, rather than an attribute with an empty value.
void AddText(CZnKadFileAlias& alias, int32_t index, const std::u16string& text) {
    if (!text.empty())
        alias.AddSubAttribute(index, kImportLevel, 0, 0, kImportTtl, CZnVariant(text));
}

// Zero is taken as "no value" and adds nothing, unless evenZero asks for it to be stored.
void AddNumber(CZnKadFileAlias& alias, int32_t index, int32_t value, bool evenZero = false) {
    if (value == 0 && !evenZero)
        return;
    CZnVariant number;
    number.SetInt(value);
    alias.AddSubAttribute(index, kImportLevel, 0, 0, kImportTtl, number);
}

} // namespace

void ImportChannelSources(std::u16string_view connectionString, std::u16string_view ownerName, bool databaseReady,
                          ZnLines& lines, const ZnRegisterSink& sink) {
    ZnDbConnection connection;
    if (!Connect(connection, connectionString, lines))
        return;
    CZnDbSqlResult result;
    if (!ExecuteSqlQuery(connection, result,
                         u"SELECT * FROM tb_source WHERE fd_status = 2 ORDER BY fd_audience_num DESC ")) {
        lines.push_back(u"Failed to execute SELECT SQL");
        return;
    }
    // The total is printed ahead of the rows, so the result is walked once to count and then again
    // from its first record.
    int32_t rows = 0;
    for (CZnDbRecord* record = result.GetFirstRecord(); record; record = result.GetNextRecord(record))
        ++rows;
    lines.push_back(platform::Format(u"parsing %d files", rows));
    // The order must match kNames below, since each enumerator is the position of its column name;
    // kCount has to stay last because it sizes both arrays.
    enum { kTitle, kGenre, kAuthor, kCopyright, kDescription, kPublisher, kLocation, kAudience, kQuality, kRate,
           kHideAddress, kKeywords, kCount };
    static constexpr std::array<const char16_t*, kCount> kNames = {
        u"fd_title_final",     u"fd_genre_final",        u"fd_author_final",  u"fd_copyright_final",
        u"fd_description_final", u"fd_publisher_final",  u"fd_stream_location", u"fd_audience_num",
        u"fd_quality_evaluate", u"fd_rate_origin",       u"fd_hide_address_custom", u"fd_keywords_admin"};
    std::array<int32_t, kCount> at{};
    // A missing column ends the import with the row count as its last line; no message names the
    // column.
    if (!FindColumns(result, kNames, at))
        return;
    // Checked only after the query, so the source's row count is printed even when nothing can be
    // imported.
    if (!databaseReady) {
        lines.push_back(u"VM Database is not ready.");
        return;
    }
    int32_t imported = 0;
    for (CZnDbRecord* record = result.GetFirstRecord(); record; record = result.GetNextRecord(record)) {
        const std::u16string title = record->GetFieldString(at[kTitle]);
        // Skipped rows do not advance the number printed below: if the second of three rows has no
        // title, the others are No. 1 and No. 2.
        if (title.empty() || title.size() > kMaxTitleChars)
            continue;
        const std::u16string location = record->GetFieldString(at[kLocation]);
        if (location.empty())
            continue;
        auto request = std::make_unique<CZnParamMessageWithFileAlias>();
        CZnKadFileAlias& alias = request->GetFileAlias();
        alias.fileName = title;
        alias.ownerName = ownerName;
        alias.fileType = kFileTypeLiveStream;
        // The identifier is made from the lower-cased stream location and not from the title, so a
        // renamed channel keeps it, and so does a location that differs only in case.
        ComputePrefixedStringId(alias.fileHash, u"wms:", ToLowerCaseString(location));
        const std::u16string genre = record->GetFieldString(at[kGenre]);
        AddText(alias, FILE_ATTR_GENRE, genre);
        AddText(alias, FILE_ATTR_AUTHOR, record->GetFieldString(at[kAuthor]));
        AddText(alias, FILE_ATTR_COPYRIGHT, record->GetFieldString(at[kCopyright]));
        AddText(alias, FILE_ATTR_DESCRIPTION, record->GetFieldString(at[kDescription]));
        AddText(alias, FILE_ATTR_PUBLISHER_NAME, record->GetFieldString(at[kPublisher]));
        AddText(alias, FILE_ATTR_STREAM_LOCATION, location);
        // The link is built from the alias itself, so hash, type, name and owner must be set
        // before this point.
        AddText(alias, FILE_ATTR_PUBLISH_LOCATION,
                BuildChannelLink(alias.fileHash, alias.fileType, alias.fileName, alias.ownerName, genre, u""));
        AddText(alias, FILE_ATTR_KEYWORDS, record->GetFieldString(at[kKeywords]));
        AddNumber(alias, FILE_ATTR_AUDIENCE_NUM, record->GetFieldInt(at[kAudience]));
        // Kept as a whole number of tenths, with the rest cut off: 8.25 becomes 82. A value below
        // 0.1 becomes 0 and is then not added.
        AddNumber(alias, FILE_ATTR_QUALITY, int32_t(record->GetFieldDouble(at[kQuality]) * 10));
        AddNumber(alias, FILE_ATTR_BITRATE, record->GetFieldInt(at[kRate]));
        // Stored as 2 for a nonzero column and 1 for zero, so a row that does not hide its address
        // still gets the attribute.
        AddNumber(alias, FILE_ATTR_HIDE_ADDRESS, record->GetFieldInt(at[kHideAddress]) != 0 ? 2 : 1, true);
        lines.push_back(platform::Format(u"Importing %s (No. %d)", title, ++imported));
        // The request belongs to the sink from here on, and the alias reference into it must not
        // be used afterwards.
        sink(std::move(request));
    }
}

void ListPublishLocationRepairs(std::u16string_view connectionString, ZnLines& lines) {
    ZnDbConnection connection;
    if (!Connect(connection, connectionString, lines))
        return;
    CZnDbSqlResult result;
    if (!ExecuteSqlQuery(connection, result, u"SELECT * FROM tb_file WHERE fd_type in (1,2,3,4,5,17,18)")) {
        lines.push_back(u"Failed to execute SELECT SQL");
        return;
    }
    int32_t rows = 0;
    for (CZnDbRecord* record = result.GetFirstRecord(); record; record = result.GetNextRecord(record))
        ++rows;
    lines.push_back(platform::Format(u"parsing %d files", rows));
    // Positions in kNames, kept in the same order as in the import above.
    enum { kUid, kHash, kName, kOwner, kType, kStatus, kGenre, kNameAlias, kCount };
    static constexpr std::array<const char16_t*, kCount> kNames = {
        u"fd_uid", u"fd_hash_uid", u"fd_name", u"fd_owner_name", u"fd_type", u"fd_status", u"fd_genre",
        u"fd_name_alias"};
    std::array<int32_t, kCount> at{};
    if (!FindColumns(result, kNames, at))
        return;
    // Counts from 0 and advances on each row, as this listing skips none.
    int32_t number = 0;
    for (CZnDbRecord* record = result.GetFirstRecord(); record; record = result.GetNextRecord(record), ++number) {
        UINT128 hash;
        ParseUint128Hex(hash, record->GetFieldString(at[kHash]));
        const std::u16string name = record->GetFieldString(at[kName]);
        const std::u16string link =
            BuildChannelLink(hash, record->GetFieldInt(at[kType]), name, record->GetFieldString(at[kOwner]),
                             record->GetFieldString(at[kGenre]), record->GetFieldString(at[kNameAlias]));
        lines.push_back(platform::Format(u"Parsing %s(No.%d)", name, number));
        // The statement is only text in the output. The link holds names from the database, so it
        // goes through the connection's FormatSqlString, while the uid is a number and is written
        // out directly.
        lines.push_back(u"UPDATE tb_file_attr SET fd_text_value = " + connection.FormatSqlString(link) +
                        u" WHERE fd_file_uid = " + platform::Utf8ToUtf16(std::to_string(record->GetFieldInt64(at[kUid]))) +
                        u" AND fd_attr_index = 29 AND fd_level = 32");
    }
}
