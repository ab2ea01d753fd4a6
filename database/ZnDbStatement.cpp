/*
 * Runs SQL through ODBC and turns rows into records of variant fields. BindAndRun converts each
 * parameter into a BoundValue, binds it and executes the text; ExecuteSqlQuery then describes the
 * columns, fetches row by row and reads each field by its SQL type. ExecuteSqlCommand stops after
 * execution, and ExecuteSqlScalarInt builds on the query. Calls that fail in the driver leave
 * their diagnostics with the connection through NoteFailure, and the statement handle lives only
 * as long as one call.
 */
#include "database/ZnDbStatement.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnSimpleException.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbDate.h"
#include "database/ZnDbField.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"
#include "platform/Utf.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// A statement handle freed with its scope.
class Statement {
public:
    // Construction does not report failure itself: Get() is then null, and BindAndRun tests it
    // before any use.
    explicit Statement(ZnDbConnection& connection) : m_connection(connection) {
        if (!connection.GetHandle() ||
            !Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection.GetHandle(), &m_handle))) {
            // With no statement handle to ask, the diagnostics of a failed allocation are on the
            // connection handle.
            if (connection.GetHandle())
                connection.NoteFailure(SQL_HANDLE_DBC, connection.GetHandle());
            m_handle = nullptr;
        }
    }
    ~Statement() {
        if (m_handle)
            SQLFreeHandle(SQL_HANDLE_STMT, m_handle);
    }
    // A copy would free the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLHSTMT Get() const { return m_handle; }
    // Notes the failure at once, because the diagnostics belong to the statement handle and are
    // lost with the next call on it. SQL_NO_DATA counts as a failure here, so callers that expect
    // it test for it first.
    bool Check(SQLRETURN rc) {
        if (Succeeded(rc))
            return true;
        m_connection.NoteFailure(SQL_HANDLE_STMT, m_handle);
        return false;
    }

private:
    ZnDbConnection& m_connection;
    SQLHSTMT m_handle = nullptr;
};

// Storage of one bound parameter; it must live until the statement ran.
struct BoundValue {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 0;
    SQLSMALLINT digits = 0;
    // ODBC reads this when the statement runs: a length in bytes for text and binary, or
    // SQL_NULL_DATA. For fixed-size types it is not used as a length and stays 0.
    SQLLEN indicator = 0;
    SQLBIGINT integer = 0;
    double real = 0;
    SQL_TIMESTAMP_STRUCT stamp{};
    std::u16string text;
    std::string bytes;
    // The pointer leads into this object or its strings, so neither may move or change between
    // binding and execution.
    SQLPOINTER Data() {
        switch (cType) {
        case SQL_C_SBIGINT: return &integer;
        case SQL_C_DOUBLE: return &real;
        case SQL_C_TYPE_TIMESTAMP: return &stamp;
        case SQL_C_WCHAR: return text.data();
        default: return bytes.data();
        }
    }
};

// Fills the storage and the ODBC type pair for one value. The C type chosen here also decides
// which member Data() returns, so the two must be kept in step.
void PrepareValue(const CZnVariant& value, BoundValue& out) {
    switch (value.GetType()) {
    case ZN_VARIANT_EMPTY:
        // A NULL still has to be bound with some type and a valid size; the indicator alone makes
        // it a NULL.
        out.cType = SQL_C_CHAR;
        out.sqlType = SQL_VARCHAR;
        out.columnSize = 1;
        out.indicator = SQL_NULL_DATA;
        return;
    case ZN_VARIANT_FLOAT:
    case ZN_VARIANT_DOUBLE:
        out.cType = SQL_C_DOUBLE;
        out.sqlType = SQL_DOUBLE;
        out.real = value.GetDouble();
        out.columnSize = 15;
        return;
    case ZN_VARIANT_DATE: {
        const ZnSystemTime t = UnixSecondsToSystemTime(OleDateToUnixSeconds(value.RawDouble()));
        out.cType = SQL_C_TYPE_TIMESTAMP;
        out.sqlType = SQL_TYPE_TIMESTAMP;
        // The last member, the fraction, is 0, so a date is bound to the whole second.
        out.stamp = {SQLSMALLINT(t.wYear), t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, 0};
        out.columnSize = 19;
        return;
    }
    case ZN_VARIANT_ANSI_STRING:
    case ZN_VARIANT_WIDE_STRING:
        out.cType = SQL_C_WCHAR;
        out.sqlType = SQL_WVARCHAR;
        out.text = value.GetType() == ZN_VARIANT_WIDE_STRING ? value.GetString()
                                                               : platform::Utf8ToUtf16(value.GetAnsiString());
        // The indicator counts bytes and the column size counts characters: "abc" gives 6 and 3.
        // Empty text gives 0 and 1, since a column size of 0 can be rejected as an invalid
        // precision.
        out.indicator = SQLLEN(out.text.size() * sizeof(char16_t));
        out.columnSize = std::max<SQLULEN>(out.text.size(), 1);
        return;
    case ZN_VARIANT_BINARY: {
        const ZnByteBuffer& buffer = value.GetBinary();
        out.cType = SQL_C_BINARY;
        out.sqlType = SQL_VARBINARY;
        out.bytes.assign(reinterpret_cast<const char*>(buffer.GetReadPointer()), size_t(buffer.GetUnreadCount()));
        out.indicator = SQLLEN(out.bytes.size());
        out.columnSize = std::max<SQLULEN>(out.bytes.size(), 1);
        return;
    }
    // Any type without a case above is sent as a 64-bit integer.
    default:
        out.cType = SQL_C_SBIGINT;
        out.sqlType = SQL_BIGINT;
        out.integer = value.GetInt64();
        out.columnSize = 19;
        return;
    }
}

bool BindAndRun(Statement& statement, std::u16string_view text, const ZnDbParams& params,
                std::vector<BoundValue>& bound) {
    if (!statement.Get())
        return false;
    // Sized once before the first bind, because the driver keeps the addresses of the elements
    // until execution; growing the vector in the loop would leave earlier ones dangling.
    bound.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        PrepareValue(params[i], bound[i]);
        BoundValue& b = bound[i];
        const SQLLEN bufferLength = b.cType == SQL_C_WCHAR ? SQLLEN(b.text.size() * sizeof(char16_t))
                                    : b.cType == SQL_C_BINARY ? SQLLEN(b.bytes.size())
                                                              : 0;
        // ODBC numbers parameters from 1, hence i + 1.
        if (!statement.Check(SQLBindParameter(statement.Get(), SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, b.cType,
                                              b.sqlType, b.columnSize, b.digits, b.Data(), bufferLength,
                                              &b.indicator)))
            return false;
    }
    // The call takes a non-const pointer, so it gets a copy. The length is passed along, so the
    // view needs no terminator.
    std::u16string statementText(text);
    const SQLRETURN rc = SQLExecDirectW(statement.Get(), reinterpret_cast<SQLWCHAR*>(statementText.data()),
                                        SQLINTEGER(statementText.size()));
    // A searched update or delete that touched no row is no failure.
    return rc == SQL_NO_DATA || statement.Check(rc);
}

bool IsTextType(SQLSMALLINT type) {
    switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
        return true;
    default:
        return false;
    }
}

bool IsBinaryType(SQLSMALLINT type) {
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// Reads a text or binary column whole, in pieces; false on failure or when it is
// longer than the bound. `isNull` tells a NULL.
bool ReadLong(Statement& statement, SQLUSMALLINT column, SQLSMALLINT cType, std::string& out, bool& isNull) {
    out.clear();
    isNull = false;
    char piece[4096];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(statement.Get(), column, cType, piece, sizeof piece, &indicator);
        if (rc == SQL_NO_DATA)
            return true;
        if (!statement.Check(rc))
            return false;
        if (indicator == SQL_NULL_DATA) {
            isNull = true;
            return true;
        }
        // The driver ends each character piece with a terminator that takes room in the buffer but
        // is not data. Of 4096 bytes, wide text therefore gets 4094 and binary all 4096.
        const size_t terminator = cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : cType == SQL_C_CHAR ? 1 : 0;
        size_t got = sizeof piece - terminator;
        // The indicator is the length left before this call, so it exceeds the buffer while more
        // follows. Wide text of 10000 bytes arrives as 4094, 4094 and 1812. With SQL_NO_TOTAL the
        // length is unknown and the piece is taken as full.
        if (indicator != SQL_NO_TOTAL && size_t(indicator) < got)
            got = size_t(indicator);
        if (cType == SQL_C_WCHAR)
            got -= got % sizeof(SQLWCHAR);
        out.append(piece, got);
        // Tested after each piece, so memory use passes the bound by less than one piece.
        if (int64_t(out.size()) > kDbMaxValueBytes)
            return false;
        // A cut piece comes with SQL_SUCCESS_WITH_INFO and the loop goes on; plain SQL_SUCCESS
        // marks the last one.
        if (rc == SQL_SUCCESS)
            return true;
    }
}

// Reads a fixed-size column in one call. T must be the C type that cType names, and the value
// means nothing when isNull is set.
template <class T>
bool ReadFixed(Statement& statement, SQLUSMALLINT column, SQLSMALLINT cType, T& value, bool& isNull) {
    SQLLEN indicator = 0;
    if (!statement.Check(SQLGetData(statement.Get(), column, cType, &value, sizeof value, &indicator)))
        return false;
    isNull = indicator == SQL_NULL_DATA;
    return true;
}

// Reads one column of the current row into the field by its SQL type.
bool ReadColumn(Statement& statement, SQLUSMALLINT column, SQLSMALLINT type, CZnVariant& value) {
    bool isNull = false;
    // In each case a NULL succeeds without touching the value, so a new field stays empty and
    // IsFieldEmpty reports it.
    switch (type) {
    case SQL_SMALLINT: {
        SQLSMALLINT v = 0;
        if (!ReadFixed(statement, column, SQL_C_SSHORT, v, isNull))
            return false;
        if (!isNull)
            value.SetInt16(v);
        return true;
    }
    case SQL_INTEGER: {
        SQLINTEGER v = 0;
        if (!ReadFixed(statement, column, SQL_C_SLONG, v, isNull))
            return false;
        if (!isNull)
            value.SetInt(v);
        return true;
    }
    case SQL_TINYINT: {
        SQLSCHAR v = 0;
        if (!ReadFixed(statement, column, SQL_C_STINYINT, v, isNull))
            return false;
        if (!isNull)
            value.SetInt8(v);
        return true;
    }
    case SQL_BIGINT: {
        SQLBIGINT v = 0;
        if (!ReadFixed(statement, column, SQL_C_SBIGINT, v, isNull))
            return false;
        if (!isNull)
            value.SetInt64(v);
        return true;
    }
    // Exact decimals are read as doubles too, so digits beyond a double's precision of about 15
    // are lost.
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
        double v = 0;
        if (!ReadFixed(statement, column, SQL_C_DOUBLE, v, isNull))
            return false;
        if (!isNull)
            value.SetDouble(v);
        return true;
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME: {
        // A plain date is converted by the driver to a timestamp at midnight, so one structure
        // serves both.
        SQL_TIMESTAMP_STRUCT v{};
        if (!ReadFixed(statement, column, SQL_C_TYPE_TIMESTAMP, v, isNull))
            return false;
        if (!isNull) {
            ZnSystemTime t;
            t.wYear = uint16_t(v.year);
            t.wMonth = v.month;
            t.wDay = v.day;
            t.wHour = v.hour;
            t.wMinute = v.minute;
            t.wSecond = v.second;
            // The fraction is in nanoseconds and an OLE date counts days: 500000000 becomes 500
            // ms, then 500 / 86400000 of a day. It is added separately because ZnSystemTime is
            // converted through whole seconds.
            const double millis = double(v.fraction / 1000000) / 86400000.0;
            value.SetDate(UnixSecondsToOleDate(SystemTimeToUnixSeconds(t)) + millis);
        }
        return true;
    }
    default:
        break;
    }
    // Narrow text columns are also requested as wide characters, leaving the conversion from the
    // database's character set to the driver.
    if (IsTextType(type)) {
        std::string bytes;
        if (!ReadLong(statement, column, SQL_C_WCHAR, bytes, isNull))
            return false;
        if (!isNull)
            value.SetStringObject(
                std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / sizeof(char16_t)));
        return true;
    }
    if (IsBinaryType(type)) {
        std::string bytes;
        if (!ReadLong(statement, column, SQL_C_BINARY, bytes, isNull))
            return false;
        if (!isNull)
            value.SetBinary(bytes.data(), int32_t(bytes.size()));
        return true;
    }
    return true; // another type (bit, floating point): the field stays empty
}

// The types are returned separately in their signed form because ReadColumn compares them with
// ODBC's constants, some of them negative: SQL_WVARCHAR is -9 but becomes 65527 in the column's
// unsigned field.
bool DescribeColumns(Statement& statement, std::vector<ZnDbColumn>& columns, std::vector<SQLSMALLINT>& types) {
    SQLSMALLINT count = 0;
    if (!statement.Check(SQLNumResultCols(statement.Get(), &count)))
        return false;
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!statement.Check(SQLDescribeColW(statement.Get(), SQLUSMALLINT(i), name, SQLSMALLINT(std::size(name)),
                                             &nameLength, &type, &size, &digits, &nullable)))
            return false;
        ZnDbColumn column;
        // The driver reports the full name length even when it cut the name, so a name of 300
        // characters is taken as the 255 that fit.
        column.name.assign(reinterpret_cast<const char16_t*>(name),
                           std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLength, 0)), std::size(name) - 1));
        column.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
        column.type = uint16_t(type);
        column.precision = uint8_t(std::min<SQLULEN>(size, 255));
        column.scale = uint8_t(std::clamp<SQLSMALLINT>(digits, 0, 255));
        columns.push_back(std::move(column));
        types.push_back(type);
    }
    return true;
}

} // namespace

bool ExecuteSqlQuery(ZnDbConnection& connection, CZnDbSqlResult& result, std::u16string_view text,
                     const ZnDbParams& params) {
    // Emptied before anything can fail, so no caller finds the rows of an earlier query after a
    // false return.
    result.Reset();
    Statement statement(connection);
    std::vector<BoundValue> bound;
    if (!BindAndRun(statement, text, params, bound))
        return false;
    std::vector<ZnDbColumn> columns;
    std::vector<SQLSMALLINT> types;
    if (!DescribeColumns(statement, columns, types))
        return false;
    result.SetColumns(std::move(columns));
    for (;;) {
        const SQLRETURN rc = SQLFetch(statement.Get());
        if (rc == SQL_NO_DATA)
            return true;
        if (!statement.Check(rc)) {
            result.Reset();
            return false;
        }
        // The unique_ptr frees the half-filled record if a read fails or throws; only a complete
        // row is released to the result.
        auto record = std::make_unique<CZnDbRecord>();
        record->ReserveChildren(int32_t(types.size()));
        for (size_t i = 0; i < types.size(); ++i) {
            auto* field = new CZnDbField;
            // Added before it is read, so that the field already belongs to the record when
            // ReadColumn fails.
            record->AddChild(field);
            // Columns are read in ascending order, which SQLGetData requires of drivers without
            // the any-order extension.
            if (!ReadColumn(statement, SQLUSMALLINT(i + 1), types[i], field->value)) {
                result.Reset();
                return false;
            }
        }
        result.AddChild(record.release());
    }
}

bool ExecuteSqlCommand(ZnDbConnection& connection, std::u16string_view text, const ZnDbParams& params,
                       int64_t* rowCount) {
    Statement statement(connection);
    std::vector<BoundValue> bound;
    if (!BindAndRun(statement, text, params, bound))
        return false;
    if (rowCount) {
        // An unavailable count is stored as -1 and does not fail a command that has already run.
        SQLLEN rows = 0;
        *rowCount = Succeeded(SQLRowCount(statement.Get(), &rows)) ? int64_t(rows) : -1;
    }
    return true;
}

bool ExecuteSqlScalarInt(ZnDbConnection& connection, std::u16string_view text, int32_t& value,
                         const ZnDbParams& params) {
    CZnDbSqlResult result;
    if (!ExecuteSqlQuery(connection, result, text, params))
        return false;
    const CZnDbRecord* record = result.GetFirstRecord();
    // An aggregate such as MAX over an empty table returns one row holding NULL, which ends here
    // as false with the caller's value unchanged.
    if (!record || record->GetCount() == 0 || record->IsFieldEmpty(0))
        return false;
    try {
        value = record->GetFieldInt(0);
    } catch (CZnSimpleException* error) {
        // The exception is thrown by pointer, so the handler that swallows it must delete it.
        delete error;
        return false;
    }
    return true;
}
