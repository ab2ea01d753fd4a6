#pragma once
// The creation script of the channel tables tb_file and tb_file_attr for the
// connection's DBMS (SQLite or PostgreSQL; any other DBMS gets the SQLite form,
// which is plain SQL). The program itself creates no table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The size of fd_name and fd_owner_name in the script: a channel whose name or
// owner is longer is not registered.
inline constexpr size_t kDbNameColumnSize = 1024;

class ZnDbConnection;

// The version of the rows this program writes, kept in tb_schema. Earlier versions
// made no such table (see ZnDbSchemaUpgrade.h).
inline constexpr int32_t kDbSchemaVersion = 2;
// The marker's table, as the script makes it.
inline constexpr char16_t kDbSchemaTable[] = u"CREATE TABLE tb_schema (fd_version INTEGER NOT NULL)";

std::vector<std::u16string> GetChannelTableScript(const std::u16string& dbmsName);
// Runs the script; false when a statement fails.
bool CreateChannelTables(ZnDbConnection& connection);
