#pragma once
// How each DBMS writes a string and a date literal. The row is chosen by the
// connection's DBMS name (ignoring case); the last row serves every other DBMS.
#include "core/ZnTimeUtils.h"

#include <string>
#include <string_view>

struct ZnDbDialect {
    const char16_t* dbmsName = nullptr; // null: any other DBMS
    const char* datePattern = nullptr;  // %Y %m %d %H %M %S, or the numeric form below
    bool numericDate = false;           // year-month-day hour:minute:second without padding but minute and second
    bool nationalPrefix = false;        // N'text'
    bool doubleBackslash = false;       // backslashes escape in this DBMS's literals
};

const ZnDbDialect& FindDbmsDialect(std::u16string_view dbmsName);

// The text as a string literal: quotes doubled, enclosed in quotes.
std::u16string FormatSqlStringFor(const ZnDbDialect& dialect, std::u16string_view text);
// The date literal of the time's fields. Throws CZnSimpleException (by pointer) for a
// year before 1900 or a field out of range; gives an empty text when the literal would
// exceed 127 characters.
std::u16string FormatSqlDateTimeFor(const ZnDbDialect& dialect, const ZnSystemTime& time);
