/*
 * Checks the SQL text produced for different database systems and the parameterised statements
 * built from named values. The dialect tests look up a row by DBMS name with FindDbmsDialect and
 * pass it to the string or date formatter, comparing whole literals. The builder test needs no
 * dialect: it compares the statement with its placeholders and then the parameter list that must
 * line up with them.
 */
#include "database/ZnDbDialect.h"

#include "core/ZnParamMessage.h"
#include "core/ZnSimpleException.h"
#include "database/ZnDbSqlBuilder.h"

#include <gtest/gtest.h>

namespace {

struct LiteralCase {
    const char16_t* dbms;
    const char16_t* text;
    const char16_t* literal;
};

TEST(ZnDbDialect, StringLiteralsFollowTheDbmsRow) {
    // Quotes are doubled in every row that has one, while backslashes are doubled only for MySQL:
    // a\'b becomes 'a\\''b' there but 'a\''b' for PostgreSQL. Both spellings of MySQL must give
    // the same escaping.
    const LiteralCase cases[] = {
        {u"Microsoft SQL Server", u"O'Brien", u"N'O''Brien'"},
        {u"MS Jet", u"O'Brien", u"'O''Brien'"},
        {u"MYSQL", u"a\\'b", u"'a\\\\''b'"},
        {u"mysql", u"a\\b", u"'a\\\\b'"},
        {u"PostgreSQL", u"a\\'b", u"'a\\''b'"},
        {u"SQLite", u"';DROP TABLE tb_file;--", u"''';DROP TABLE tb_file;--'"},
        {u"Oracle", u"", u"''"},
    };
    for (const LiteralCase& c : cases)
        EXPECT_EQ(FormatSqlStringFor(FindDbmsDialect(c.dbms), c.text), c.literal)
            << std::string(c.dbms, c.dbms + std::char_traits<char16_t>::length(c.dbms));
}

TEST(ZnDbDialect, DateLiteralsFollowTheDbmsRow) {
    // The third field is the day of the week, which the literals ignore; the 16 after it is the
    // day of the month.
    const ZnSystemTime time{2010, 2, 0, 16, 9, 5, 3, 0};
    const LiteralCase cases[] = {
        {u"MYSQL", nullptr, u"'2010-02-16 09:05:03'"},
        {u"MS Jet", nullptr, u"#2010-02-16 09:05:03#"},
        {u"Oracle", nullptr, u"'2010-2-16 9:05:03'"},
        {u"Microsoft SQL Server", nullptr, u"'2010-02-16 09:05:03'"},
        {u"PostgreSQL", nullptr, u"'2010-02-16 09:05:03'"},
    };
    for (const LiteralCase& c : cases)
        EXPECT_EQ(FormatSqlDateTimeFor(FindDbmsDialect(c.dbms), time), c.literal);
}

TEST(ZnDbDialect, DateOutOfRangeRaisesTheRuntimeError) {
    // Each entry breaks one field only: year 1899, month 13, hour 24 and day 0.
    const ZnSystemTime bad[] = {{1899, 12, 0, 31, 0, 0, 0, 0}, {2010, 13, 0, 1, 0, 0, 0, 0},
                                {2010, 1, 0, 1, 24, 0, 0, 0}, {2010, 1, 0, 0, 0, 0, 0, 0}};
    for (const ZnSystemTime& time : bad) {
        try {
            FormatSqlDateTimeFor(FindDbmsDialect(u"SQLite"), time);
            ADD_FAILURE() << "no error for year " << time.wYear;
        } catch (CZnSimpleException* error) {
            // The error is thrown as a pointer, so the handler that catches it has to free it.
            delete error;
        }
    }
}

TEST(ZnDbSqlBuilder, InsertAndUpdateBindEveryValueInStatementOrder) {
    CZnParamMessage values;
    values.SetNamedParamString("fd_name", u"O'Brien");
    values.AddNamedParam("fd_type").SetInt(3);
    ZnDbParams params;
    EXPECT_EQ(FormatSqlInsert(u"tb_file", values, params), u"INSERT INTO tb_file (fd_name,fd_type) VALUES (?,?)");
    // Stops the test here on a wrong size, since the next lines index into the list.
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].GetString(), u"O'Brien");
    EXPECT_EQ(params[1].GetInt(), 3);

    CZnParamMessage where;
    where.AddNamedParam("fd_uid").SetInt(7);
    where.AddNamedParam("fd_level").SetInt(32);
    // Emptied so that the count covers this statement alone: two SET values, then two WHERE
    // values, which puts the 32 of fd_level at index 3.
    params.clear();
    EXPECT_EQ(FormatSqlUpdate(u"tb_file", values, where, params),
              u"UPDATE tb_file SET fd_name=?,fd_type=? WHERE fd_uid=? AND fd_level=?");
    EXPECT_EQ(params.size(), 4u);
    EXPECT_EQ(params[3].GetInt(), 32);

    params.clear();
    // An empty condition set drops the WHERE clause altogether, so such a statement updates every
    // row of the table.
    EXPECT_EQ(FormatSqlUpdate(u"tb_file", values, CZnParamMessage(), params),
              u"UPDATE tb_file SET fd_name=?,fd_type=?");
}

} // namespace
