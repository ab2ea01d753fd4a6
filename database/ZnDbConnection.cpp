/*
 * Wraps one ODBC environment and connection handle: Open connects and picks the SQL dialect from
 * the DBMS name, and Close releases both handles. Transactions work by switching autocommit off
 * and on, with m_inTransaction guarding against nesting and stray commits. Failed calls go through
 * NoteFailure, which keeps the error text and marks the link as lost; IsLost reports that mark
 * until the next Open clears it.
 */
#include "database/ZnDbConnection.h"

#include "platform/Utf.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC wide text is UTF-16");

SQLWCHAR* Wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// SQLSTATE classes and codes that mean the link to the server is gone.
bool IsConnectionGone(const char* state) {
    // Class 08 is the standard's connection exception, 57P01 to 57P03 are PostgreSQL's shutdown,
    // crash and not-accepting-connections codes, and HYT01 is the ODBC connection timeout.
    return std::strncmp(state, "08", 2) == 0 || std::strcmp(state, "57P01") == 0 ||
           std::strcmp(state, "57P02") == 0 || std::strcmp(state, "57P03") == 0 ||
           std::strcmp(state, "HYT01") == 0;
}

} // namespace

// A dialect is set from the start, so the Format methods and GetDialect can be used before Open.
ZnDbConnection::ZnDbConnection() : m_dialect(&FindDbmsDialect(u"")) {}

ZnDbConnection::~ZnDbConnection() { Close(); }

bool ZnDbConnection::Open(std::u16string_view connectionString, int64_t now) {
    Close();
    m_lost = false;
    m_lastError.clear();
    // ODBC wants the version set on the environment before a connection handle is allocated from
    // it.
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env)) ||
        !Succeeded(SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
        Close();
        return false;
    }
    // The login timeout, in seconds, takes effect only when set before connecting.
    SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(10)), 0);
    std::u16string text(connectionString);
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(m_dbc, nullptr, Wide(text), SQLSMALLINT(text.size()), nullptr, 0,
                                           &outLength, SQL_DRIVER_NOPROMPT);
    // The wide copy held the password: wipe it before it goes back to the heap.
    std::fill(text.begin(), text.end(), u'\0');
    if (!Succeeded(rc)) {
        // The diagnostics belong to the handle, so they are read before it is freed. It is freed
        // here because Close would first call SQLDisconnect on a link that was never made.
        NoteFailure(SQL_HANDLE_DBC, m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        m_dbc = nullptr;
        Close();
        return false;
    }
    SQLWCHAR name[256] = {};
    SQLSMALLINT nameBytes = 0;
    if (!Succeeded(SQLGetInfoW(m_dbc, SQL_DBMS_NAME, name, sizeof name, &nameBytes))) {
        NoteFailure(SQL_HANDLE_DBC, m_dbc);
        Close();
        return false;
    }
    // The length comes back in bytes: "PostgreSQL" reports 20, which gives 10 units. For a name
    // too long for the buffer it is the full length, so the minimum keeps the read inside the
    // array.
    const size_t chars = std::min<size_t>(size_t(nameBytes) / sizeof(SQLWCHAR), std::size(name) - 1);
    m_dbmsName.assign(reinterpret_cast<const char16_t*>(name), chars);
    m_dialect = &FindDbmsDialect(m_dbmsName);
    m_state = kConnected;
    m_connectionTime = now;
    return true;
}

// An open transaction is rolled back first, since SQLDisconnect refuses to run during one, and the
// connection handle goes before its environment. The last error stays readable, which lets a
// caller see why Open failed.
void ZnDbConnection::Close() {
    if (m_dbc) {
        if (m_inTransaction)
            SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
        SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        m_dbc = nullptr;
    }
    if (m_env) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
        m_env = nullptr;
    }
    m_inTransaction = false;
    m_state = kNotConnected;
}

// ODBC has no begin call: with autocommit off, the next statement starts the transaction. The
// isolation level is set before that, as it cannot change inside a transaction.
bool ZnDbConnection::BeginTransaction() {
    if (!m_dbc || m_inTransaction)
        return false;
    // SQLite knows only serializable transactions: a refused level is no failure.
    SQLSetConnectAttr(m_dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_TXN_READ_COMMITTED)),
                      0);
    if (!Succeeded(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                     0))) {
        NoteFailure(SQL_HANDLE_DBC, m_dbc);
        return false;
    }
    m_inTransaction = true;
    return true;
}

bool ZnDbConnection::Commit() {
    if (!m_dbc || !m_inTransaction)
        return false;
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT);
    if (!Succeeded(rc)) {
        NoteFailure(SQL_HANDLE_DBC, m_dbc);
        // A failed commit ends the transaction as well, so the caller need not roll back. If this
        // rollback fails too, its error replaces the commit's.
        Rollback();
        return false;
    }
    m_inTransaction = false;
    SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    return true;
}

bool ZnDbConnection::Rollback() {
    if (!m_dbc || !m_inTransaction)
        return false;
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
    if (!Succeeded(rc))
        NoteFailure(SQL_HANDLE_DBC, m_dbc);
    // The transaction counts as ended even when the rollback failed, so a later BeginTransaction
    // is not blocked; the result still reports the failure.
    m_inTransaction = false;
    SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    return Succeeded(rc);
}

std::u16string ZnDbConnection::FormatSqlString(std::u16string_view text) const {
    return FormatSqlStringFor(*m_dialect, text);
}

std::u16string ZnDbConnection::FormatSqlDateTime(const ZnSystemTime& time) const {
    return FormatSqlDateTimeFor(*m_dialect, time);
}

void ZnDbConnection::NoteFailure(int16_t handleType, void* handle) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512] = {};
    SQLSMALLINT length = 0;
    // Goes through all records, because the state that shows a lost link may come after the first
    // one. A message cut to the buffer returns SQL_SUCCESS_WITH_INFO and does not stop the loop.
    for (SQLSMALLINT record = 1;
         Succeeded(SQLGetDiagRecA(handleType, handle, record, state, &native, message, sizeof message, &length));
         ++record) {
        const char* code = reinterpret_cast<const char*>(state);
        if (IsConnectionGone(code))
            m_lost = true;
        if (record == 1)
            m_lastError = std::string(code) + ": " + reinterpret_cast<const char*>(message);
    }
}

// A closed connection counts as lost. Otherwise the driver is asked for its dead-connection
// attribute and no statement is run; a driver that cannot answer leaves the connection counted as
// alive.
bool ZnDbConnection::IsLost() {
    if (!m_dbc)
        return true;
    if (m_lost)
        return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (Succeeded(SQLGetConnectAttr(m_dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE)
        m_lost = true;
    return m_lost;
}
