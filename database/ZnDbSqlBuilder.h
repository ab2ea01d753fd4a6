#pragma once
// INSERT and UPDATE statements from named-value lists (parameter messages of the
// name kind). Names are column names chosen by the program; every value becomes a
// "?" placeholder and is appended to the parameters in statement order.
#include "database/ZnDbStatement.h"

#include <string>
#include <string_view>

class CZnParamMessage;

// "INSERT INTO t (a,b) VALUES (?,?)".
std::u16string FormatSqlInsert(std::u16string_view table, const CZnParamMessage& values, ZnDbParams& params);
// "UPDATE t SET a=?,b=? WHERE c=? AND d=?"; no WHERE part for an empty condition list.
std::u16string FormatSqlUpdate(std::u16string_view table, const CZnParamMessage& set, const CZnParamMessage& where,
                               ZnDbParams& params);
