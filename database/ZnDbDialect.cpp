/*
 * Renders text and time fields as SQL literals in the form a DBMS accepts. A caller picks a table
 * row by DBMS name and hands it to the two formatters, where the row's flags decide prefix,
 * escaping and date layout. The rows are constants of static lifetime, so the returned reference
 * stays valid.
 */
#include "database/ZnDbDialect.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnSimpleException.h"
#include "platform/Format.h"
#include "platform/Utf.h"

namespace {

// The row without a name has to stay last: the lookup stops there for whatever name is left, so a
// row after it could not be chosen. A row with a null datePattern must set numericDate, since
// FillPattern dereferences the pattern.
constexpr ZnDbDialect kDialects[] = {
    {u"Microsoft SQL Server", "'%Y-%m-%d %H:%M:%S'", false, true, false},
    {u"MS Jet", "#%Y-%m-%d %H:%M:%S#", false, false, false},
    {u"Oracle", nullptr, true, false, false},
    {u"IBMDB2", "'%Y-%m-%d %H:%M:%S'", false, false, false},
    {u"MYSQL", "'%Y-%m-%d %H:%M:%S'", false, false, true},
    {nullptr, "'%Y-%m-%d %H:%M:%S'", false, false, false},
};

constexpr size_t kMaxLiteral = 127;

void CheckFields(const ZnSystemTime& t) {
    if (t.wYear < 1900)
        CZnSimpleException::ThrowFormat("Invalid year %d", int(t.wYear));
    if (t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 ||
        t.wMinute > 59 || t.wSecond > 59)
        CZnSimpleException::ThrowFormat("Invalid time %d-%d-%d %d:%d:%d", int(t.wYear), int(t.wMonth), int(t.wDay),
                                        int(t.wHour), int(t.wMinute), int(t.wSecond));
}

std::string FillPattern(const char* pattern, const ZnSystemTime& t) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        // A lone % at the end of the pattern is copied as it is, so the ++p below cannot step past
        // the terminator.
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'Y': out += platform::Format("%04d", int(t.wYear)); break;
        case 'm': out += platform::Format("%02d", int(t.wMonth)); break;
        case 'd': out += platform::Format("%02d", int(t.wDay)); break;
        case 'H': out += platform::Format("%02d", int(t.wHour)); break;
        case 'M': out += platform::Format("%02d", int(t.wMinute)); break;
        case 'S': out += platform::Format("%02d", int(t.wSecond)); break;
        default: out += '%'; out += *p; break;
        }
    }
    return out;
}

} // namespace

const ZnDbDialect& FindDbmsDialect(std::u16string_view dbmsName) {
    for (const ZnDbDialect& dialect : kDialects)
        if (!dialect.dbmsName || ZnEqualsNoCase(dialect.dbmsName, dbmsName))
            return dialect;
    return kDialects[std::size(kDialects) - 1];
}

std::u16string FormatSqlStringFor(const ZnDbDialect& dialect, std::u16string_view text) {
    std::u16string out;
    // Room for the N and both quotes; doubled characters may still make the string grow.
    out.reserve(text.size() + 3);
    if (dialect.nationalPrefix)
        out += u'N';
    out += u'\'';
    for (char16_t c : text) {
        if (c == u'\'')
            out += u'\'';
        else if (c == u'\\' && dialect.doubleBackslash)
            out += u'\\';
        out += c;
    }
    out += u'\'';
    return out;
}

std::u16string FormatSqlDateTimeFor(const ZnDbDialect& dialect, const ZnSystemTime& time) {
    CheckFields(time);
    // 2024-03-05 07:08:09 gives '2024-3-5 7:08:09' in the numeric form.
    const std::string literal =
        dialect.numericDate ? platform::Format("'%d-%d-%d %d:%02d:%02d'", int(time.wYear), int(time.wMonth),
                                               int(time.wDay), int(time.wHour), int(time.wMinute), int(time.wSecond))
                            : FillPattern(dialect.datePattern, time);
    if (literal.size() > kMaxLiteral)
        return {};
    return platform::Utf8ToUtf16(literal);
}
