#pragma once
// The creation script of the channel tables tb_file and tb_file_attr for the
// connection's DBMS (SQLite or PostgreSQL; any other DBMS gets the SQLite form,
// which is plain SQL). The program itself creates no table.
#include <string>
#include <vector>

class ZnDbConnection;

std::vector<std::u16string> GetChannelTableScript(const std::u16string& dbmsName);
// Runs the script; false when a statement fails.
bool CreateChannelTables(ZnDbConnection& connection);
