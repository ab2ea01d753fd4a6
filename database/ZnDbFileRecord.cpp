/*
 * Keeps a channel's tb_file row and its tb_file_attr rows in step with an alias. A merge loads the
 * record into a second alias, folds each incoming sub-attribute into that alias and its row
 * together, then derives the summary columns of tb_file from the result and writes those that
 * differ. In memory, ages and lifetimes are seconds relative to the `now` passed in, while the
 * tables hold absolute dates, so one merge must use a single `now` throughout. A failed statement
 * ends the merge at once with earlier writes still in place for the caller to roll back.
 */
#include "database/ZnDbFileRecord.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnParamMessage.h"
#include "core/ZnTextId.h"
#include "database/ZnDbAttributeValue.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbDate.h"
#include "database/ZnDbField.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlBuilder.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"
#include "database/ZnDbText.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAlias_DB.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSubAttribute.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <sql.h>
#include <sqlucode.h>  // SQL_WCHAR, SQL_WVARCHAR


namespace {

// An incoming value counts as newer only when its age is smaller than the stored one by more than
// these seconds.
constexpr int64_t kNewerBy = 600;
// An expiry is moved only when it gains more than this, so small gains cause no UPDATE.
constexpr int64_t kTtlMargin = 900;
constexpr int64_t kDay = 86400;
constexpr int64_t kActiveStep = 60;
constexpr uint32_t kLiveTtl = 600;

CZnVariant Int(int64_t n) {
    CZnVariant v;
    v.SetInt64(n);
    return v;
}

// A modification date in the future gives age 0 and an expiry in the past gives lifetime 0,
// instead of wrapping to a huge unsigned number.
uint32_t ClampSeconds(int64_t seconds) {
    return uint32_t(std::clamp<int64_t>(seconds, 0, int64_t(UINT32_MAX)));
}

bool InBand(int32_t level) { return IsDbNetworkLevel(level); }

// The room of one merge: what the channel's network values take so far, and the
// caller's bounds (none without a room).
struct MergeRoom {
    ZnDbNetworkRoom* room = nullptr;
    int64_t channelSize = 0;

    // Whether a value that changes the channel's network values by `delta` fits;
    // when it does, the change is counted, else it is listed as refused.
    bool Take(const CZnKadFileSubAttribute& sub, int64_t delta) {
        if (!room)
            return true;
        // A change that frees room or adds nothing passes even when a bound is already exceeded,
        // so a channel over its bound can still shrink.
        if (delta > 0) {
            // Reaching a bound exactly is allowed: with perChannel 1000 and 900 in use, a delta of
            // 100 fits and 101 is refused.
            const bool overChannel = channelSize + delta > room->perChannel;
            const bool overAll = room->grown + delta > room->leftInAll;
            if (overChannel || overAll) {
                // When both bounds are exceeded, the channel's own is the one reported.
                room->refused.push_back({sub.attributeIndex, sub.level, !overChannel});
                return false;
            }
        }
        channelSize += delta;
        room->grown += delta;
        return true;
    }
};

// A field's text: its string, empty for NULL; a number's decimal text.
std::u16string FieldText(const CZnDbRecord& row, int32_t column) {
    const CZnDbField* field = row.GetField(column);
    if (!field || field->value.IsEmpty())
        return {};
    if (field->value.GetType() == ZN_VARIANT_WIDE_STRING)
        return field->value.GetString();
    return VariantToText(field->value);
}

bool ParseHash(const std::u16string& text, UINT128& hash) {
    // Length and digits are checked strictly before the parse, so the result doesn't depend on how
    // ParseUint128Hex treats short texts, spaces or prefixes.
    if (text.size() != 32)
        return false;
    for (char16_t c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return ParseUint128Hex(hash, text);
}

bool SelectFileRow(ZnDbConnection& db, CZnDbSqlResult& result, int32_t uid) {
    return ExecuteSqlQuery(db, result, u"SELECT * FROM tb_file WHERE fd_uid = ?", {Int(uid)});
}

bool SelectAttributeRows(ZnDbConnection& db, CZnDbSqlResult& result, int32_t uid) {
    // Greatest levels first: an alias holds a bounded number of levels per
    // attribute, and those are the ones that count.
    return ExecuteSqlQuery(db, result,
                           u"SELECT * FROM tb_file_attr WHERE fd_file_uid = ? ORDER BY fd_attr_index, fd_level DESC",
                           {Int(uid)});
}

// Adds the value columns of an encoded value to a named-value list.
void AddValueColumns(CZnParamMessage& list, const ZnDbAttributeValue& encoded) {
    // At most one of the two columns is named; a value that uses neither adds nothing and is
    // described by fd_type alone.
    if (encoded.HasIntColumn())
        list.AddNamedParam("fd_int_value") = encoded.intValue;
    else if (encoded.HasTextColumn())
        list.AddNamedParam("fd_text_value") = encoded.textValue;
}

bool InsertAttributeRow(ZnDbConnection& db, int32_t uid, const CZnKadFileSubAttribute& sub, int64_t now) {
    const ZnDbAttributeValue encoded = EncodeAttributeValue(sub.value);
    CZnParamMessage values;
    values.AddNamedParam("fd_file_uid") = Int(uid);
    values.AddNamedParam("fd_attr_index") = Int(sub.attributeIndex);
    values.AddNamedParam("fd_level") = Int(sub.level);
    values.AddNamedParam("fd_type") = Int(encoded.type);
    AddValueColumns(values, encoded);
    // Age and lifetime become absolute dates, which LoadAttributeRows turns back: with now =
    // 1000000, age 300 and lifetime 7200 are stored as 999700 and 1007200.
    values.AddNamedParam("fd_modified_time") = UnixSecondsToDateVariant(now - int64_t(sub.age));
    values.AddNamedParam("fd_expired_time") = UnixSecondsToDateVariant(now + int64_t(sub.timeToLive));
    ZnDbParams params;
    const std::u16string text = FormatSqlInsert(u"tb_file_attr", values, params);
    return ExecuteSqlCommand(db, text, params);
}

// Addresses the row by record, attribute index and level; the value, age and lifetime in `sub` are
// not read. `set` must name at least one column, which both calls in MergeSubAttribute ensure.
bool UpdateAttributeRow(ZnDbConnection& db, int32_t uid, const CZnKadFileSubAttribute& sub,
                        const CZnParamMessage& set) {
    CZnParamMessage where;
    where.AddNamedParam("fd_file_uid") = Int(uid);
    where.AddNamedParam("fd_attr_index") = Int(sub.attributeIndex);
    where.AddNamedParam("fd_level") = Int(sub.level);
    ZnDbParams params;
    const std::u16string text = FormatSqlUpdate(u"tb_file_attr", set, where, params);
    return ExecuteSqlCommand(db, text, params);
}

// The most fd_text_value holds: its column's size when the column is a text of a
// fixed bound (CHAR, VARCHAR); a long text (TEXT) keeps any value.
size_t TextValueLimit(const CZnDbSqlResult& rows) {
    const ZnDbColumn* column = rows.GetColumn(rows.GetColumnIndex(u"fd_text_value"));
    // An unknown column or a reported size of 0 counts as unbounded, so no value is left out for
    // its length.
    if (!column || column->size == 0)
        return SIZE_MAX;
    switch (int16_t(column->type)) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: return column->size;
    default: return SIZE_MAX;
    }
}

// Folds one incoming sub-attribute, as a row keeps it, into the stored alias and its
// row. False when a statement failed; `leftOut` when the value cannot be kept whole.
bool MergeSubAttribute(ZnDbConnection& db, int32_t uid, CZnKadFileAlias& stored,
                       const CZnKadFileSubAttribute& given, size_t textLimit, int64_t now, bool& leftOut,
                       MergeRoom& room) {
    // The stored form of the value is built first and used for all that follows. Comparing the
    // given text instead would make one that cleaning alters look changed in every merge.
    CZnKadFileSubAttribute incoming;
    incoming.attributeIndex = given.attributeIndex;
    incoming.level = given.level;
    incoming.age = given.age;
    incoming.timeToLive = given.timeToLive;
    leftOut = !StorableAttributeValue(given.value, textLimit, incoming.value);
    // Not a failure: the caller notes the attribute and goes on with the next one.
    if (leftOut)
        return true;
    CZnKadFileSubAttribute* current = stored.FindSubAttribute(incoming.attributeIndex, incoming.level);
    if (!current) {
        // The band is tested first, so a level outside it takes no room and is not listed as
        // refused. A refusal also returns true, because no statement failed.
        if (!InBand(incoming.level) || !room.Take(incoming, DbNetworkValueSize(incoming.value)))
            return true;
        // An attribute keeps at most kMaxSubAttributes levels, the greatest ones
        // (rows are loaded in descending level): a network value beyond them is not
        // kept, so that values at 16 to 47 never push an operator's value out.
        if (!stored.AddSubAttribute(incoming.attributeIndex, incoming.level, 0, incoming.age, incoming.timeToLive,
                                    incoming.value))
            return true;
        // The row is written only after the alias has accepted the level, so the table gets no
        // value that `stored` lacks.
        return InsertAttributeRow(db, uid, incoming, now);
    }
    // Widened to 64 bits because a lifetime may be as large as UINT32_MAX and the sum would wrap.
    // With 3600 seconds left, an incoming 4500 changes nothing and 4501 extends.
    const bool extendsTtl = int64_t(current->timeToLive) + kTtlMargin < int64_t(incoming.timeToLive);
    // With a stored age of 1000, an incoming age of 399 is newer and 400 is not.
    const bool newer = int64_t(incoming.age) + kNewerBy < int64_t(current->age);
    // A stored stream location keeps its value here whatever arrives; just its expiry can still be
    // extended.
    const bool overwrites = InBand(incoming.level) && newer && incoming.attributeIndex != FILE_ATTR_STREAM_LOCATION;
    // A newer but equal value only refreshes dates and asks for no room. For a changed one the
    // room is charged the difference: size 300 replaced by size 120 counts as -180.
    const bool valueChanged = overwrites && !current->value.IsEqual(incoming.value);
    // A newer value that does not fit leaves the older one as it was, but for its expiry.
    const bool fits = !valueChanged ||
                      room.Take(incoming, DbNetworkValueSize(incoming.value) - DbNetworkValueSize(current->value));
    CZnParamMessage set;
    if (!overwrites || !fits) {
        if (!extendsTtl)
            return true;
        set.AddNamedParam("fd_expired_time") = UnixSecondsToDateVariant(now + int64_t(incoming.timeToLive));
        if (!UpdateAttributeRow(db, uid, *current, set))
            return false;
        // Memory follows only once the row is written, so `stored` keeps mirroring the table; the
        // summary columns are computed from it later.
        current->timeToLive = incoming.timeToLive;
        return true;
    }
    // An incoming age of a day or more leaves the modification date alone, even when the value is
    // replaced: stored age 200000 and incoming age 100000 give the new value with the old date.
    // The update of current->age below repeats this condition and must stay in step with it.
    if (int64_t(incoming.age) < kDay)
        set.AddNamedParam("fd_modified_time") = UnixSecondsToDateVariant(now - int64_t(incoming.age));
    if (extendsTtl)
        set.AddNamedParam("fd_expired_time") = UnixSecondsToDateVariant(now + int64_t(incoming.timeToLive));
    if (valueChanged) {
        const ZnDbAttributeValue encoded = EncodeAttributeValue(incoming.value);
        // Compared with the value still held in memory, so current->value must not be replaced
        // before this point.
        if (incoming.value.GetType() != current->value.GetType())
            set.AddNamedParam("fd_type") = Int(encoded.type);
        AddValueColumns(set, encoded);
    }
    // Reached with an equal value that is a day old or more and does not extend the expiry; an
    // UPDATE without columns would not be valid SQL.
    if (set.GetCount() == 0)
        return true;
    if (!UpdateAttributeRow(db, uid, *current, set))
        return false;
    if (int64_t(incoming.age) < kDay)
        current->age = incoming.age;
    if (extendsTtl)
        current->timeToLive = incoming.timeToLive;
    if (valueChanged)
        current->value = incoming.value;
    return true;
}

// A live value younger than a day as an integer, else 0.
int32_t FreshInt(const CZnKadFileAlias& alias, int32_t index) {
    const CZnKadFileSubAttribute* sub = alias.GetSubAttribute(index, true);
    // An age of exactly 86400 seconds is no longer fresh. A value that is not numeric gives 0 as
    // well, so it is never converted.
    if (!sub || sub->age >= kDay || !sub->value.IsNumeric())
        return 0;
    return sub->value.GetInt();
}

std::u16string CutToColumn(const std::u16string& text, const ZnDbColumn& column) {
    // A column size of 0 means no known bound: the limit is then the text's own length, and
    // nothing is cut for the column's sake.
    return CleanDbText(text, column.size > 0 ? column.size : text.size());
}

// Collects the summary columns of the row that differ from the merged alias.
class SummaryChanges {
public:
    // Keeps references only, so the result and its row must outlive this object. Columns that the
    // table does not have are skipped one by one.
    SummaryChanges(const CZnDbSqlResult& result, const CZnDbRecord& row) : m_result(result), m_row(row) {}

    void Text(const char* column, std::u16string value) {
        const int32_t index = m_result.GetColumnIndex(Name(column));
        if (index < 0)
            return;
        // Cut before the comparison: a text longer than its column would otherwise differ from its
        // stored, shortened form and be rewritten at every merge.
        value = CutToColumn(value, *m_result.GetColumn(index));
        // FieldText reads NULL as empty, so an empty value does not replace a NULL.
        if (FieldText(m_row, index) != value)
            m_set.SetNamedParamString(column, value);
    }
    void Integer(const char* column, int32_t value) {
        const int32_t index = m_result.GetColumnIndex(Name(column));
        // Unlike for texts, NULL and 0 are different here: a NULL column is written even when the
        // value is 0.
        if (index >= 0 && (m_row.IsFieldEmpty(index) || m_row.GetFieldInt(index) != value))
            m_set.AddNamedParam(column) = Int(value);
    }
    // Written when unset or later than the stored time by more than a minute.
    void ActiveTime(int64_t value) {
        const int32_t index = m_result.GetColumnIndex(u"fd_active_time");
        if (index < 0)
            return;
        const double stored = m_row.GetFieldDouble(index);
        // A date of zero counts as unset, like NULL. With a stored time of 1000 seconds, 1060 is
        // not written and 1061 is, which spares the row small steps.
        if (m_row.IsFieldEmpty(index) || std::fabs(stored) < 0.000001 ||
            value > OleDateToUnixSeconds(stored) + kActiveStep)
            m_set.AddNamedParam("fd_active_time") = UnixSecondsToDateVariant(value);
    }
    bool Apply(ZnDbConnection& db, int32_t uid, int64_t now) {
        // Must come before the sync time is added: the count then covers real summary changes
        // only, and a merge that changes none leaves fd_last_modified_time as it was.
        if (m_set.GetCount() > 0 && m_result.GetColumnIndex(u"fd_last_modified_time") >= 0)
            m_set.AddNamedParam("fd_last_modified_time") = UnixSecondsToDateVariant(now);
        // Written whether or not anything changed, so where this column exists each successful
        // merge updates the row.
        if (m_result.GetColumnIndex(u"fd_last_sync_time") >= 0)
            m_set.AddNamedParam("fd_last_sync_time") = UnixSecondsToDateVariant(now);
        if (m_set.GetCount() == 0)
            return true;
        CZnParamMessage where;
        where.AddNamedParam("fd_uid") = Int(uid);
        ZnDbParams params;
        const std::u16string text = FormatSqlUpdate(u"tb_file", m_set, where, params);
        return ExecuteSqlCommand(db, text, params);
    }

private:
    static std::u16string Name(const char* column) { return std::u16string(column, column + strlen(column)); }
    const CZnDbSqlResult& m_result;
    const CZnDbRecord& m_row;
    CZnParamMessage m_set;
};

void CollectSummary(SummaryChanges& changes, const CZnKadFileAlias& alias, int64_t now) {
    static const std::pair<const char*, int32_t> kTextColumns[] = {
        {"fd_genre", FILE_ATTR_GENRE},
        {"fd_description", FILE_ATTR_DESCRIPTION},
        {"fd_keywords", FILE_ATTR_KEYWORDS},
        {"fd_author", FILE_ATTR_AUTHOR},
        {"fd_copyright", FILE_ATTR_COPYRIGHT},
        {"fd_publisher_name", FILE_ATTR_PUBLISHER_NAME},
        {"fd_publisher_home_page", FILE_ATTR_PUBLISHER_HOME_PAGE},
        {"fd_stream_location", FILE_ATTR_STREAM_LOCATION},
        {"fd_publish_location", FILE_ATTR_PUBLISH_LOCATION},
    };
    for (const auto& [column, index] : kTextColumns)
        changes.Text(column, alias.GetAttributeText(index, false));
    std::u16string nameAlias = alias.GetAttributeText(FILE_ATTR_NAME_ALIAS, false);
    // A channel without a name alias shows its file name in this column.
    changes.Text("fd_name_alias", nameAlias.empty() ? alias.fileName : nameAlias);

    UINT128 aliasId;
    const CZnKadFileSubAttribute* idSub = alias.GetSubAttribute(FILE_ATTR_ALIAS_HASH_UID, false);
    // An id of another type or of value zero counts as absent, and one computed from hash, name
    // and owner takes its place. The type is tested first because the pointer from GetUInt128 is
    // dereferenced.
    if (idSub && idSub->value.GetType() == ZN_VARIANT_UINT128 && !UINT128::IsZero(*idSub->value.GetUInt128()))
        aliasId = *idSub->value.GetUInt128();
    else
        ComputeCompositeId(aliasId, alias.fileHash, alias.fileName, alias.ownerName);
    changes.Text("fd_alias_hash_uid", aliasId.Format());

    changes.Integer("fd_hide_address", static_cast<int32_t>(alias.GetAttributeInt(FILE_ATTR_HIDE_ADDRESS, false)));
    changes.Integer("fd_bitrate", static_cast<int32_t>(alias.GetAttributeInt(FILE_ATTR_BITRATE, false)));
    int64_t status = 0;
    // QueryAttributeInt tells an absent status from a status of 0: the first is written as 20, the
    // second as 0.
    changes.Integer("fd_status", alias.QueryAttributeInt(FILE_ATTR_STATUS, true, status) ? static_cast<int32_t>(status) : 20);
    changes.Integer("fd_audience_num", FreshInt(alias, FILE_ATTR_AUDIENCE_NUM));
    changes.Integer("fd_quality", FreshInt(alias, FILE_ATTR_QUALITY));

    const CZnKadFileSubAttribute* audience = alias.GetSubAttribute(FILE_ATTR_AUDIENCE_NUM, true);
    const CZnKadFileSubAttribute* quality = alias.GetSubAttribute(FILE_ATTR_QUALITY, true);
    if (audience || quality) {
        // A missing attribute stands in as UINT32_MAX, so the other one's age wins: audience age
        // 500 without a quality gives an active time of now - 500. Both being absent is excluded
        // above.
        const uint32_t age = std::min(audience ? audience->age : UINT32_MAX, quality ? quality->age : UINT32_MAX);
        // Here an age of exactly one day still counts, unlike in FreshInt. Older reports leave
        // fd_active_time untouched.
        if (age <= kDay)
            changes.ActiveTime(now - int64_t(age));
    }
}

} // namespace

int32_t FindFileRecord(ZnDbConnection& db, const CZnKadFileAlias& alias, int32_t& uid) {
    CZnDbSqlResult result;
    if (!ExecuteSqlQuery(db, result,
                         u"SELECT fd_uid, fd_name, fd_owner_name FROM tb_file WHERE fd_hash_uid = ? ORDER BY fd_uid",
                         {CZnVariant(alias.fileHash.Format())}))
        return -1;
    // The query matches the hash alone and the names are compared here. Rows come in ascending
    // fd_uid, so the lowest uid wins when several match.
    for (const CZnDbRecord* row = result.GetFirstRecord(); row; row = result.GetNextRecord(row))
        if (ZnEqualsNoCase(FieldText(*row, 1), alias.fileName) && ZnEqualsNoCase(FieldText(*row, 2), alias.ownerName)) {
            uid = row->GetFieldInt(0);
            // A uid of 0 is reported as a failure, not as a match, so a caller never goes on with
            // it. `uid` is written only when a row matched.
            return uid != 0 ? 1 : -1;
        }
    return 0;
}

bool InsertFileRecord(ZnDbConnection& db, const CZnKadFileAlias& alias, int64_t now) {
    // Neither looks for an existing row nor returns the new fd_uid; FindFileRecord serves for
    // both, before and after the insert.
    CZnParamMessage values;
    values.SetNamedParamString("fd_hash_uid", alias.fileHash.Format());
    values.SetNamedParamString("fd_name", alias.fileName);
    values.SetNamedParamString("fd_owner_name", alias.ownerName);
    values.AddNamedParam("fd_type") = Int(alias.fileType);
    values.AddNamedParam("fd_status") = Int(2);
    values.AddNamedParam("fd_created_time") = UnixSecondsToDateVariant(now);
    ZnDbParams params;
    const std::u16string text = FormatSqlInsert(u"tb_file", values, params);
    return ExecuteSqlCommand(db, text, params);
}

bool LoadAttributeRows(CZnKadFileAlias& alias, const CZnDbSqlResult& rows, bool liveOnly, int64_t now) {
    const int32_t index = rows.GetColumnIndex(u"fd_attr_index");
    const int32_t level = rows.GetColumnIndex(u"fd_level");
    const int32_t modified = rows.GetColumnIndex(u"fd_modified_time");
    const int32_t expired = rows.GetColumnIndex(u"fd_expired_time");
    const int32_t type = rows.GetColumnIndex(u"fd_type");
    const int32_t intValue = rows.GetColumnIndex(u"fd_int_value");
    const int32_t textValue = rows.GetColumnIndex(u"fd_text_value");
    // Checked once before the loop, which then dereferences the fields of these columns without
    // further tests.
    if (index < 0 || level < 0 || modified < 0 || expired < 0 || type < 0 || intValue < 0 || textValue < 0)
        return false;
    for (const CZnDbRecord* row = rows.GetFirstRecord(); row; row = rows.GetNextRecord(row)) {
        const uint32_t age = ClampSeconds(now - OleDateToUnixSeconds(row->GetFieldDouble(modified)));
        // With now = 1000 and an expiry at 1500 the lifetime is 500, so liveOnly skips the row; an
        // expired row gets 0.
        const uint32_t ttl = ClampSeconds(OleDateToUnixSeconds(row->GetFieldDouble(expired)) - now);
        if (liveOnly && ttl < kLiveTtl)
            continue;
        CZnVariant value;
        DecodeAttributeValue(row->GetFieldInt(type), row->GetField(intValue)->value, row->GetField(textValue)->value,
                             value);
        // The result is ignored: an attribute that already has its full number of levels takes no
        // more, and the descending order of SelectAttributeRows makes those dropped the lowest.
        alias.AddSubAttribute(row->GetFieldInt(index), row->GetFieldInt(level), 0, age, ttl, value);
    }
    return true;
}

bool FetchDbFile(ZnDbConnection& db, int32_t uid, CZnKadFileAlias& alias, int64_t now) {
    CZnDbSqlResult file;
    if (!SelectFileRow(db, file, uid) || !file.GetFirstRecord())
        return false;
    UINT128 hash;
    if (!ParseHash(file.GetFirstRecordStringByName(u"fd_hash_uid"), hash))
        return false;
    // Up to here the alias is untouched, so a missing row or a bad hash leaves it as it was. If
    // the attribute query fails later, the identity is already replaced. Sub-attributes the alias
    // held before are not cleared.
    alias.fileHash = hash;
    alias.fileName = file.GetFirstRecordStringByName(u"fd_name");
    alias.ownerName = file.GetFirstRecordStringByName(u"fd_owner_name");
    alias.fileType = file.GetFirstRecordInt(file.GetColumnIndex(u"fd_type"));
    CZnDbSqlResult rows;
    return SelectAttributeRows(db, rows, uid) && LoadAttributeRows(alias, rows, true, now);
}

// Works in a fixed order: find the row, load it into `stored`, make sure of the status marker,
// fold in the incoming values, write the summary, and only then change `alias`.
int32_t MergeFileRecord(ZnDbConnection& db, CZnKadFileAlias& alias, int32_t uid, bool byIdentity, int64_t now,
                        std::vector<int32_t>* leftOut, ZnDbNetworkRoom* room) {
    if (byIdentity) {
        // Overwrites the local copy of `uid`: with byIdentity the caller's number is not used, and
        // the one found is not handed back.
        const int32_t found = FindFileRecord(db, alias, uid);
        if (found <= 0)
            return found < 0 ? kDbMergeFailed : kDbMergeNoRecord;
    }
    CZnDbSqlResult file;
    if (!SelectFileRow(db, file, uid))
        return kDbMergeFailed;
    const CZnDbRecord* row = file.GetFirstRecord();
    if (!row)
        return kDbMergeNoRecord;

    CZnKadFileAlias_DB stored;
    // The row was matched ignoring case, so its spelling may differ; `stored` takes the alias's
    // spelling, while a lookup by uid takes the row's.
    if (byIdentity) {
        stored.fileHash = alias.fileHash;
        stored.fileType = alias.fileType;
        stored.fileName = alias.fileName;
        stored.ownerName = alias.ownerName;
    } else {
        if (!ParseHash(file.GetFirstRecordStringByName(u"fd_hash_uid"), stored.fileHash))
            return kDbMergeNoRecord;
        stored.fileName = file.GetFirstRecordStringByName(u"fd_name");
        stored.ownerName = file.GetFirstRecordStringByName(u"fd_owner_name");
        stored.fileType = file.GetFirstRecordInt(file.GetColumnIndex(u"fd_type"));
    }
    // This check matters for a lookup by uid, where the number may belong to another channel; with
    // byIdentity the fields were just copied from the alias.
    if (!alias.IsSameAlias(stored))
        return kDbMergeNoRecord;

    CZnDbSqlResult rows;
    if (!SelectAttributeRows(db, rows, uid))
        return kDbMergeFailed;
    // Expired rows are loaded too. Without them a value arriving at the same index and level would
    // look new and be inserted beside the old row instead of updating it.
    if (!LoadAttributeRows(stored, rows, false, now))
        return kDbMergeNoRecord;

    // Level 48 lies above the band that the fold inserts, so a missing marker has to be created
    // here. It is added to `stored` as well, so the summary takes it into account.
    if (!stored.FindSubAttribute(FILE_ATTR_STATUS, kDbStatusLevel)) {
        CZnKadFileSubAttribute marker;
        marker.attributeIndex = FILE_ATTR_STATUS;
        marker.level = kDbStatusLevel;
        marker.timeToLive = kDbStatusTtl;
        marker.value.SetInt(2);
        if (!InsertAttributeRow(db, uid, marker, now))
            return kDbMergeFailed;
        stored.AddSubAttribute(marker.attributeIndex, marker.level, 0, 0, marker.timeToLive, marker.value);
    }

    const size_t textLimit = TextValueLimit(rows);
    bool complete = true;
    // Starts from what the channel's stored network values take now; each accepted change is then
    // counted against that.
    MergeRoom merging{room, DbNetworkSize(stored)};
    // The caller may pass a room that already lists refusals from earlier merges; only new ones
    // make this merge incomplete.
    const size_t refusedBefore = room ? room->refused.size() : 0;
    for (const CZnKadFileSubAttribute* sub = alias.GetFirstSubAttribute(); sub; sub = alias.GetNextSubAttribute(sub)) {
        bool leftOutValue = false;
        if (!MergeSubAttribute(db, uid, stored, *sub, textLimit, now, leftOutValue, merging))
            return kDbMergeFailed;
        if (leftOutValue) {
            complete = false;
            // One entry is added per value left out, so an attribute index appears twice when two
            // of its levels are affected.
            if (leftOut)
                leftOut->push_back(sub->attributeIndex);
        }
    }

    if (room && room->refused.size() > refusedBefore)
        complete = false;

    // `row` belongs to `file` and still holds the summary as read before the fold, which is what
    // the merged values are compared with.
    SummaryChanges changes(file, *row);
    CollectSummary(changes, stored, now);
    if (!changes.Apply(db, uid, now))
        return kDbMergeFailed;

    // Reached only after every statement has succeeded; on a failure the alias keeps the
    // attributes it came with.
    delete alias.GetAttributeGroup();
    alias.MergeFrom(stored, false, true);
    return complete ? kDbMergeWritten : kDbMergeIncomplete;
}
