/*
 * Registers file records, merges sub-attributes into them and reads the tables back, on each
 * database backend. A test connects, registers a record for its uid, may seed rows in
 * tb_file_attr, merges an alias with the same identity, then checks tb_file_attr or the summary
 * columns of tb_file. The merge finds its record by that identity, so Register and Merge need the
 * same name. Times are passed in, not read from a clock, which lets the checks compare exact
 * seconds.
 */
#include "database/ZnDbFileRecord.h"

#include "DbTestBackends.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbDate.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"

#include <gtest/gtest.h>

#include <array>

using dbtest::Backend;

namespace {

constexpr int64_t kNow = 1'700'000'000;

CZnVariant Text(const char16_t* text) { return CZnVariant(text); }
CZnVariant Int(int32_t n) {
    CZnVariant v;
    v.SetInt(n);
    return v;
}
// Hash, type and owner are the same for each alias built here, so the name alone decides whether
// two aliases mean the same record.
void Identity(CZnKadFileAlias& alias, const char16_t* name = u"Channel One") {
    const uint8_t bytes[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 1, 2, 3, 4, 5, 6, 7, 8};
    alias.fileHash = UINT128::FromBigEndianBytes(bytes);
    alias.fileType = 1;
    alias.fileName = name;
    alias.ownerName = u"Owner";
}

// The age counts seconds back from now to the modification, ttl seconds forward to the expiry.
// Seed turns them into dates; Merge passes them on as they are.
struct Sub {
    int32_t index;
    int32_t level;
    uint32_t age;
    uint32_t ttl;
    CZnVariant value;
};

class ZnDbFileRecordTest : public ::testing::TestWithParam<Backend> {
protected:
    bool Connect(const std::u16string& text) { return db.Open(text, kNow); }

    // The uid comes from a second lookup with the same identity. ASSERT macros need a void
    // function, so a failure here is recorded and the test goes on.
    int32_t Register(const char16_t* name = u"Channel One") {
        CZnKadFileAlias alias;
        Identity(alias, name);
        EXPECT_TRUE(InsertFileRecord(db, alias, kNow)) << db.GetLastError();
        int32_t uid = 0;
        EXPECT_EQ(FindFileRecord(db, alias, uid), 1);
        return uid;
    }

    // Writes a stored row as an earlier merge would have left it.
    void Seed(int32_t uid, const Sub& sub) {
        // The type is written as 15 whatever sub.value holds, so callers pass texts. Age 1000 and
        // ttl 3000 become kNow - 1000 and kNow + 3000. A failed ASSERT leaves this helper, not the
        // calling test.
        ASSERT_TRUE(ExecuteSqlCommand(db,
                                      u"INSERT INTO tb_file_attr (fd_file_uid, fd_attr_index, fd_level, fd_type, "
                                      u"fd_text_value, fd_modified_time, fd_expired_time) VALUES (?,?,?,15,?,?,?)",
                                      {Int(uid), Int(sub.index), Int(sub.level), sub.value,
                                       UnixSecondsToDateVariant(kNow - sub.age), UnixSecondsToDateVariant(kNow + sub.ttl)}))
            << db.GetLastError();
    }

    // Ages and lives count from the now given here: a ttl of 5000 merged at kNow + 1000 runs until
    // kNow + 6000.
    int32_t Merge(const std::vector<Sub>& subs, int64_t now = kNow, const char16_t* name = u"Channel One") {
        CZnKadFileAlias alias;
        Identity(alias, name);
        for (const Sub& sub : subs)
            alias.AddSubAttribute(sub.index, sub.level, 0, sub.age, sub.ttl, sub.value);
        return MergeFileRecord(db, alias, 0, true, now);
    }

    // Every stored row of the record.
    void Stored(int32_t uid, CZnKadFileAlias& alias, int64_t now = kNow) {
        CZnDbSqlResult rows;
        ASSERT_TRUE(ExecuteSqlQuery(db, rows, u"SELECT * FROM tb_file_attr WHERE fd_file_uid = ?", {Int(uid)}));
        // Age and life are worked out against now, so the same row read 100 s later shows a life
        // 100 s shorter.
        ASSERT_TRUE(LoadAttributeRows(alias, rows, false, now));
    }

    void File(int32_t uid, CZnDbSqlResult& file) {
        EXPECT_TRUE(ExecuteSqlQuery(db, file, u"SELECT * FROM tb_file WHERE fd_uid = ?", {Int(uid)}));
    }

    ZnDbConnection db;
};

// A text sub-attribute of the case table; a null text means "none".
struct TextSub {
    int32_t index;
    int32_t level;
    uint32_t age;
    uint32_t ttl;
    const char16_t* text;
    Sub ToSub() const { return {index, level, age, ttl, CZnVariant(text)}; }
};

struct MergeCase {
    const char* what;
    TextSub stored;
    TextSub incoming;
    TextSub expected; // the stored row after the merge
};

constexpr TextSub kNone{0, 0, 0, 0, nullptr};

// Each case seeds at most one row, merges one sub-attribute and compares the resulting row. A life
// of 3901 against 3000 is 901 s longer and extends the row; 3900 is exactly 900 s longer and
// changes nothing. Being 500 s newer does not replace the text, 700 s does. The stream location
// and the level 10 row keep their text even against a value 5000 s newer, yet their life grows
// from 1000 to 9000.
TEST_P(ZnDbFileRecordTest, SubAttributeMergeRules) {
    const MergeCase cases[] = {
        {"level 10 is not inserted", kNone, {FILE_ATTR_GENRE, 10, 0, 5000, u"x"}, kNone},
        {"level 20 is inserted", kNone, {FILE_ATTR_GENRE, 20, 40, 5000, u"x"}, {FILE_ATTR_GENRE, 20, 40, 5000, u"x"}},
        {"500 s newer only extends a longer life", {FILE_ATTR_GENRE, 32, 1000, 3000, u"old"},
         {FILE_ATTR_GENRE, 32, 500, 3901, u"new"}, {FILE_ATTR_GENRE, 32, 1000, 3901, u"old"}},
        {"500 s newer, life not 900 s longer: nothing", {FILE_ATTR_GENRE, 32, 1000, 3000, u"old"},
         {FILE_ATTR_GENRE, 32, 500, 3900, u"new"}, {FILE_ATTR_GENRE, 32, 1000, 3000, u"old"}},
        {"700 s newer updates", {FILE_ATTR_GENRE, 32, 1000, 3000, u"old"}, {FILE_ATTR_GENRE, 32, 300, 3000, u"new"},
         {FILE_ATTR_GENRE, 32, 300, 3000, u"new"}},
        {"stream location is never replaced", {FILE_ATTR_STREAM_LOCATION, 32, 5000, 1000, u"mms://a"},
         {FILE_ATTR_STREAM_LOCATION, 32, 0, 9000, u"mms://b"}, {FILE_ATTR_STREAM_LOCATION, 32, 5000, 9000, u"mms://a"}},
        {"two days old but newer keeps the modified time", {FILE_ATTR_GENRE, 32, 200000, 3000, u"old"},
         {FILE_ATTR_GENRE, 32, 172800, 3000, u"new"}, {FILE_ATTR_GENRE, 32, 200000, 3000, u"new"}},
        {"outside the band only the life grows", {FILE_ATTR_GENRE, 10, 5000, 1000, u"old"},
         {FILE_ATTR_GENRE, 10, 0, 9000, u"new"}, {FILE_ATTR_GENRE, 10, 5000, 9000, u"old"}},
    };
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Connect(text));
    int n = 0;
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A name per case, "Case A", "Case B" and so on, gives each its own record, so rows of one
        // case cannot take part in the next.
        const std::u16string name = u"Case " + std::u16string(1, char16_t(u'A' + n++));
        const int32_t uid = Register(name.c_str());
        if (c.stored.text)
            Seed(uid, c.stored.ToSub());
        // The answer is kDbMergeWritten even when the rules leave the sub-attribute out or
        // unchanged, so the outcome has to be read from the rows.
        ASSERT_EQ(Merge({c.incoming.ToSub()}, kNow, name.c_str()), kDbMergeWritten) << db.GetLastError();
        CZnKadFileAlias after;
        Stored(uid, after);
        const CZnKadFileSubAttribute* sub = after.FindSubAttribute(c.incoming.index, c.incoming.level);
        if (!c.expected.text) {
            EXPECT_EQ(sub, nullptr);
            continue;
        }
        ASSERT_NE(sub, nullptr);
        // A merge can change one part without the others: in the two-days case the text becomes
        // new while the age stays 200000.
        EXPECT_EQ(sub->age, c.expected.age);
        EXPECT_EQ(sub->timeToLive, c.expected.ttl);
        EXPECT_EQ(sub->value.GetString(), c.expected.text);
    }
}

// The second merge brings a genre 100 s newer that expires 100 s later, short of both limits in
// SubAttributeMergeRules, so the row stays and the record counts as unmodified.
TEST_P(ZnDbFileRecordTest, RegistrationMarkerOnceAndSummaryColumns) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Connect(text));
    const int32_t uid = Register();
    const std::u16string genre(300, u'g');
    CZnVariant longGenre(genre);
    ASSERT_EQ(Merge({{FILE_ATTR_GENRE, 32, 0, 5000, longGenre}, {FILE_ATTR_AUDIENCE_NUM, 32, 30, 5000, Int(7)}}),
              kDbMergeWritten)
        << db.GetLastError();
    // The same again a little later: only the sync time moves.
    ASSERT_EQ(Merge({{FILE_ATTR_GENRE, 32, 0, 5000, longGenre}}, kNow + 100), kDbMergeWritten);

    CZnKadFileAlias stored;
    Stored(uid, stored, kNow + 100);
    const CZnKadFileSubAttribute* marker = stored.FindSubAttribute(FILE_ATTR_STATUS, kDbStatusLevel);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->value.GetInt(), 2);
    EXPECT_EQ(marker->timeToLive, kDbStatusTtl - 100);
    int32_t markers = 0;
    ASSERT_TRUE(ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_file_attr WHERE fd_level = 48", markers));
    EXPECT_EQ(markers, 1);
    EXPECT_EQ(stored.FindSubAttribute(FILE_ATTR_GENRE, 32)->value.GetString(), genre);

    CZnDbSqlResult file;
    File(uid, file);
    const CZnDbRecord* row = file.GetFirstRecord();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(file.GetFirstRecordStringByName(u"fd_genre"), genre.substr(0, 64));
    EXPECT_EQ(row->GetFieldInt(file.GetColumnIndex(u"fd_status")), 2);
    EXPECT_EQ(row->GetFieldInt(file.GetColumnIndex(u"fd_audience_num")), 7);
    EXPECT_EQ(file.GetFirstRecordStringByName(u"fd_name_alias"), u"Channel One");
    UINT128 composite;
    CZnKadFileAlias alias;
    Identity(alias);
    ComputeCompositeId(composite, alias.fileHash, alias.fileName, alias.ownerName);
    EXPECT_EQ(file.GetFirstRecordStringByName(u"fd_alias_hash_uid"), composite.Format());
    EXPECT_EQ(OleDateToUnixSeconds(row->GetFieldDouble(file.GetColumnIndex(u"fd_last_modified_time"))), kNow);
    EXPECT_EQ(OleDateToUnixSeconds(row->GetFieldDouble(file.GetColumnIndex(u"fd_last_sync_time"))), kNow + 100);
    // This follows the audience value, 30 s old at the first merge. The genre was fresh at kNow
    // and does not count, and the second merge, without an audience value, leaves the time alone.
    EXPECT_EQ(OleDateToUnixSeconds(row->GetFieldDouble(file.GetColumnIndex(u"fd_active_time"))), kNow - 30);
}

// Texts from outside as the columns keep them: whole in fd_text_value, cut to their
// size in the summary columns, without NULs (a driver ends a text at the first
// one), lone surrogates as U+FFFD, never cut inside a surrogate pair; and a record
// merged again with the same text does not change.
TEST_P(ZnDbFileRecordTest, TextsAreKeptAsTheColumnsHoldThemAndStayUnchangedOnTheNextMerge) {
    // The 1023 letters leave one unit free in fd_description, but the next character needs two.
    // The column therefore ends after 1023 units, while the row keeps the whole text.
    const std::u16string pairAtTheEnd = std::u16string(1023, u'e') + u"\U0001F3B5 and on";
    const struct {
        const char* what;
        // A string with its own length, because the NUL case carries 5 units; a pointer would end
        // it at "ab".
        std::u16string text;
        std::u16string row;         // fd_text_value of the description
        std::u16string description; // fd_description (1,024 characters)
    } cases[] = {
        {"65,536 characters", std::u16string(65536, u'd'), std::u16string(65536, u'd'), std::u16string(1024, u'd')},
        {"a NUL", std::u16string(u"ab\0cd", 5), u"abcd", u"abcd"},
        {"a surrogate pair across the column's end", pairAtTheEnd, pairAtTheEnd, std::u16string(1023, u'e')},
        {"a lone surrogate", std::u16string(u"x") + char16_t(0xD800) + u"y", u"x\uFFFDy", u"x\uFFFDy"},
    };
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Connect(text));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string name = u"Text " + std::u16string(1, char16_t(u'A' + n++));
        const int32_t uid = Register(name.c_str());
        const Sub description{FILE_ATTR_DESCRIPTION, 32, 0, 5000, CZnVariant(c.text)};
        ASSERT_EQ(Merge({description}, kNow, name.c_str()), kDbMergeWritten) << db.GetLastError();
        CZnKadFileAlias stored;
        Stored(uid, stored);
        const CZnKadFileSubAttribute* sub = stored.FindSubAttribute(FILE_ATTR_DESCRIPTION, 32);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->value.GetString(), c.row);
        CZnDbSqlResult file;
        File(uid, file);
        EXPECT_EQ(file.GetFirstRecordStringByName(u"fd_description"), c.description);

        // The same text, newer: the record as it was, so no change is recorded.
        ASSERT_EQ(Merge({description}, kNow + 1000, name.c_str()), kDbMergeWritten) << db.GetLastError();
        File(uid, file);
        const CZnDbRecord* row = file.GetFirstRecord();
        ASSERT_NE(row, nullptr);
        // At 1000 s newer a differing text would replace the row. For the NUL and lone-surrogate
        // cases the time can stay at kNow only if the incoming text is compared in the form the
        // column holds, since the raw text differs from the stored one.
        EXPECT_EQ(OleDateToUnixSeconds(row->GetFieldDouble(file.GetColumnIndex(u"fd_last_modified_time"))), kNow);
        EXPECT_EQ(OleDateToUnixSeconds(row->GetFieldDouble(file.GetColumnIndex(u"fd_last_sync_time"))), kNow + 1000);
    }

}

// An operator's fd_text_value with a size: a value it cannot keep whole (a text, or
// bytes whose hexadecimal text is longer) is left out rather than cut, the others
// are written, and the merge answers that it left something out.
TEST_P(ZnDbFileRecordTest, AValueItsSizedColumnCannotKeepWholeIsLeftOutAndTheMergeSaysSo) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Connect(text));
    ASSERT_TRUE(ExecuteSqlCommand(db, u"DROP TABLE tb_file_attr")) << db.GetLastError();
    ASSERT_TRUE(ExecuteSqlCommand(db, dbtest::kSizedTextAttrTable))
        << db.GetLastError();
    const int32_t uid = Register();
    // Each byte takes two hexadecimal characters: 33 bytes need 66 and 32 need 64. With the texts
    // of 65 and 64 characters below, each kind has one value that is too long and one that fits.
    const std::string bytes(33, '\x5a');
    CZnVariant big;
    big.SetBinary(bytes.data(), int32_t(bytes.size()));
    CZnVariant small;
    small.SetBinary(bytes.data(), 32);
    CZnKadFileAlias alias;
    Identity(alias);
    alias.AddSubAttribute(FILE_ATTR_DESCRIPTION, 32, 0, 0, 5000, CZnVariant(std::u16string(65, u'd')));
    alias.AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 5000, CZnVariant(std::u16string(64, u'g')));
    alias.AddSubAttribute(120, 32, 0, 0, 5000, big);
    alias.AddSubAttribute(121, 32, 0, 0, 5000, small);
    std::vector<int32_t> leftOut;
    ASSERT_EQ(MergeFileRecord(db, alias, 0, true, kNow, &leftOut), kDbMergeIncomplete) << db.GetLastError();
    EXPECT_EQ(leftOut, (std::vector<int32_t>{FILE_ATTR_DESCRIPTION, 120}));
    CZnKadFileAlias stored;
    Stored(uid, stored);
    EXPECT_EQ(stored.FindSubAttribute(FILE_ATTR_DESCRIPTION, 32), nullptr);
    EXPECT_EQ(stored.FindSubAttribute(120, 32), nullptr);
    ASSERT_NE(stored.FindSubAttribute(FILE_ATTR_GENRE, 32), nullptr);
    EXPECT_EQ(stored.FindSubAttribute(FILE_ATTR_GENRE, 32)->value.GetString(), std::u16string(64, u'g'));
    ASSERT_NE(stored.FindSubAttribute(121, 32), nullptr);
    EXPECT_TRUE(stored.FindSubAttribute(121, 32)->value.IsEqual(small));
}

TEST_P(ZnDbFileRecordTest, ActiveTimeAndStatusFollowLiveValues) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Connect(text));
    const int32_t uid = Register();
    // An expired status row: no live status, so the column reads 20.
    Seed(uid, {FILE_ATTR_STATUS, kDbStatusLevel, 0, 0, Text(u"2")});
    // The value has 5000 s left to live but is two days old. That age keeps it out of
    // fd_active_time, which stays null, and out of fd_audience_num, which reads 0.
    ASSERT_EQ(Merge({{FILE_ATTR_AUDIENCE_NUM, 32, 2 * 86400, 5000, Int(9)}}), kDbMergeWritten);
    CZnDbSqlResult file;
    File(uid, file);
    EXPECT_EQ(file.GetFirstRecord()->GetFieldInt(file.GetColumnIndex(u"fd_status")), 20);
    EXPECT_TRUE(file.GetFirstRecord()->IsFieldEmpty(file.GetColumnIndex(u"fd_active_time")));
    EXPECT_EQ(file.GetFirstRecord()->GetFieldInt(file.GetColumnIndex(u"fd_audience_num")), 0);

    // Level 33 keeps this value apart from the one at level 32. The active time is the merge time
    // less the age: kNow + 1000 - 30 = kNow + 970.
    ASSERT_EQ(Merge({{FILE_ATTR_AUDIENCE_NUM, 33, 30, 5000, Int(9)}}, kNow + 1000), kDbMergeWritten);
    File(uid, file);
    EXPECT_EQ(OleDateToUnixSeconds(file.GetFirstRecord()->GetFieldDouble(file.GetColumnIndex(u"fd_active_time"))),
              kNow + 970);
    EXPECT_EQ(file.GetFirstRecord()->GetFieldInt(file.GetColumnIndex(u"fd_audience_num")), 9);
}

TEST_P(ZnDbFileRecordTest, ValuesOfEveryTypeComeBack) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Connect(text));
    const int32_t uid = Register();
    // Indexed by type code; slot 0 stays unset, so the loops start at 1.
    std::vector<CZnVariant> values(20);
    values[1].SetBool(true);
    values[2].SetInt8(-5);
    values[3].SetUInt8(250);
    values[4].SetInt16(-30000);
    values[5].SetUInt16(65000);
    values[6].SetInt(-2000000000);
    values[7].SetUInt(4000000000u);
    values[8].SetInt64(-9000000000000000000LL);
    values[9].SetUInt64(18000000000000000000ULL);
    values[10].SetFloat(0.1f);
    // The sum is 0.30000000000000004, which needs 17 significant digits to come back as the same
    // double; a shorter text form would give 0.3.
    values[11].SetDouble(0.1 + 0.2);
    values[12].SetCurrency(-123456789);
    values[13].SetDate(45000.123456789);
    values[14].SetAnsiString("ansi \xc3\xa9");
    values[15].SetStringObject(std::u16string(u"O'Brien \u4e2d"));
    const uint8_t bytes[] = {0, 1, 0xab, 0xff};
    values[16].SetBinary(bytes, 4);
    values[17].SetUInt128(UINT128::FromBigEndianBytes(
        std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}.data()));
    values[18].SetReservedBinary(18, bytes, 4);
    values[19].SetReservedBinary(19, bytes, 2);
    std::vector<Sub> subs;
    for (int32_t type = 1; type < 20; ++type)
        subs.push_back({100 + type, 32, 0, 5000, values[size_t(type)]});
    ASSERT_EQ(Merge(subs), kDbMergeWritten) << db.GetLastError();
    CZnKadFileAlias stored;
    Stored(uid, stored);
    for (int32_t type = 1; type < 20; ++type) {
        const CZnKadFileSubAttribute* sub = stored.FindSubAttribute(100 + type, 32);
        ASSERT_NE(sub, nullptr) << type;
        EXPECT_TRUE(sub->value.IsEqual(values[size_t(type)])) << "type " << type;
    }
}

TEST_P(ZnDbFileRecordTest, LookupIgnoresCaseAndFetchKeepsLiveRows) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Connect(text));
    const int32_t uid = Register(u"Foo");
    CZnKadFileAlias other;
    // Differs from "Foo" in case alone and has to find the same uid, while "Foo2" below finds
    // nothing: the whole name is matched.
    Identity(other, u"fOO");
    int32_t found = 0;
    EXPECT_EQ(FindFileRecord(db, other, found), 1);
    EXPECT_EQ(found, uid);
    Identity(other, u"Foo2");
    EXPECT_EQ(FindFileRecord(db, other, found), 0);

    // Neither row has expired at kNow, but the fetch leaves out the one with 599 s to go and keeps
    // the one with 700 s, so being live takes more than not having expired.
    Seed(uid, {FILE_ATTR_GENRE, 32, 10, 599, Text(u"dying")});
    Seed(uid, {FILE_ATTR_AUTHOR, 32, 10, 700, Text(u"alive")});
    CZnKadFileAlias fetched;
    ASSERT_TRUE(FetchDbFile(db, uid, fetched, kNow));
    EXPECT_EQ(fetched.fileName, u"Foo");
    EXPECT_EQ(fetched.ownerName, u"Owner");
    EXPECT_EQ(fetched.fileType, 1);
    EXPECT_EQ(fetched.FindSubAttribute(FILE_ATTR_GENRE, 32), nullptr);
    ASSERT_NE(fetched.FindSubAttribute(FILE_ATTR_AUTHOR, 32), nullptr);
    CZnKadFileAlias none;
    EXPECT_FALSE(FetchDbFile(db, uid + 1000, none, kNow));
}

// The names have to be unique and made of letters, digits and underscores, as googletest requires,
// which limits what BackendName may return.
INSTANTIATE_TEST_SUITE_P(Databases, ZnDbFileRecordTest, ::testing::ValuesIn(dbtest::AllBackends()),
                         [](const auto& info) { return dbtest::BackendName(info.param); });

} // namespace
