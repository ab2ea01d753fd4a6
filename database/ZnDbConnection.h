#pragma once
// One ODBC connection to the channel database: opened from a connection string
// (its Driver= or DSN= chooses the driver), the DBMS name that selects the SQL
// dialect, transactions, and the state the database thread keeps. The connection
// string may hold a password: it is never kept or logged here.
#include "core/ZnTimeUtils.h"
#include "database/ZnDbDialect.h"

#include <cstdint>
#include <string>
#include <string_view>

class ZnDbConnection {
public:
    static constexpr int32_t kNotConnected = 0;
    static constexpr int32_t kConnected = 2;

    ZnDbConnection();
    ~ZnDbConnection();
    ZnDbConnection(const ZnDbConnection&) = delete;
    ZnDbConnection& operator=(const ZnDbConnection&) = delete;

    // Connects and reads the DBMS name; on failure nothing stays open.
    bool Open(std::u16string_view connectionString, int64_t now);
    void Close();

    int32_t GetState() const { return m_state; }
    bool IsConnected() const { return m_state == kConnected; }
    int64_t GetConnectionTime() const { return m_connectionTime; }
    const std::u16string& GetDbmsName() const { return m_dbmsName; }
    const ZnDbDialect& GetDialect() const { return *m_dialect; }

    // Autocommit off at read-committed isolation (a driver that refuses the level
    // keeps its own); Commit and Rollback end it and turn autocommit back on.
    bool BeginTransaction();
    bool Commit();
    bool Rollback();
    bool InTransaction() const { return m_inTransaction; }

    std::u16string FormatSqlString(std::u16string_view text) const;
    std::u16string FormatSqlDateTime(const ZnSystemTime& time) const;

    // After a failed call on a handle of this connection: keeps the first diagnostic
    // and notes whether the connection itself is gone (communication failure, server
    // shut down), so that the owner reconnects instead of failing for good.
    void NoteFailure(int16_t handleType, void* handle);
    // True when a failure since the last Open said the connection is gone, or when a
    // probe statement fails.
    bool IsLost();
    // The SQLSTATE and message of the last failure (never holds the connection string).
    const std::string& GetLastError() const { return m_lastError; }

    void* GetHandle() const { return m_dbc; }

private:
    void* m_env = nullptr;
    void* m_dbc = nullptr;
    std::u16string m_dbmsName;
    const ZnDbDialect* m_dialect;
    int32_t m_state = kNotConnected;
    int64_t m_connectionTime = 0;
    bool m_inTransaction = false;
    bool m_lost = false;
    std::string m_lastError;
};
