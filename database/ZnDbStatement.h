#pragma once
// Runs statements on a connection. Values reach the database as bound parameters,
// one per "?" of the text, never spliced into it.
#include "core/ZnVariant.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CZnDbSqlResult;
class ZnDbConnection;

// Parameter values: integers, doubles, wide or ANSI text, dates (as timestamps),
// bytes; an empty value is a NULL.
using ZnDbParams = std::vector<CZnVariant>;

// Longest column value a query reads; a longer value fails the query.
inline constexpr int64_t kDbMaxValueBytes = 16 * 1024 * 1024;

// Replaces the result's records and columns by those of the query. False when the
// statement fails or a row cannot be read whole: a partial result is no success.
bool ExecuteSqlQuery(ZnDbConnection& connection, CZnDbSqlResult& result, std::u16string_view text,
                     const ZnDbParams& params = {});
// Runs a statement; rows it returns are not read. *rowCount gets the affected rows.
bool ExecuteSqlCommand(ZnDbConnection& connection, std::u16string_view text, const ZnDbParams& params = {},
                       int64_t* rowCount = nullptr);
// The first field of the first row as an integer: false when the query fails, has
// no row or no field, or the field does not convert.
bool ExecuteSqlScalarInt(ZnDbConnection& connection, std::u16string_view text, int32_t& value,
                         const ZnDbParams& params = {});
