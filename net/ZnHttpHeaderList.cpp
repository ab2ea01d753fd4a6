/*
 * Keeps header lines as whole strings in one vector and finds values by comparing the start of
 * each line. Both ways of adding a line clean it through AppendSafe, and both lookups match it
 * through LineValue, so they agree on what a header's name is. A lookup walks the whole list in
 * the order of adding.
 */
#include "net/ZnHttpHeaderList.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnStringUtils.h"

namespace {

// Keeps a line on one line whatever the caller passed in.
void AppendSafe(std::u16string& line, std::u16string_view text)
{
    // Characters are replaced one for one, so the length reserved in AddHeader is exact.
    for (char16_t c : text)
        line += (c == u'\r' || c == u'\n' || c == 0) ? u' ' : c;
}

// The value of a line named `name`, or false when the line has another name.
bool LineValue(std::u16string_view line, std::u16string_view name, std::u16string_view& value)
{
    // The size test comes first so that substr never starts past the end. For "Host" a line needs
    // at least 6 characters; "Hostname: a" fails because "na" stands where ": " is expected.
    if (line.size() < name.size() + 2 || !StartsWithNoCase(line, name) || line.substr(name.size(), 2) != u": ")
        return false;
    // A view into the line, valid only while that line is unchanged.
    value = line.substr(name.size() + 2);
    return true;
}

} // namespace

CZnHttpHeaderList::~CZnHttpHeaderList() = default;

void CZnHttpHeaderList::AddHeader(std::u16string_view name, std::u16string_view value)
{
    std::u16string line;
    line.reserve(name.size() + 2 + value.size());
    AppendSafe(line, name);
    line += u": ";
    AppendSafe(line, value);
    m_lines.push_back(std::move(line));
}

void CZnHttpHeaderList::AddLine(std::u16string_view text)
{
    std::u16string line;
    AppendSafe(line, text);
    m_lines.push_back(std::move(line));
}

bool CZnHttpHeaderList::HasHeader(std::u16string_view name) const
{
    std::u16string_view value;
    for (const std::u16string& line : m_lines)
        if (LineValue(line, name, value))
            return true;
    return false;
}

bool CZnHttpHeaderList::GetHeaderValue(std::u16string& value, std::u16string_view name, bool all,
                                       std::u16string_view separator, std::u16string_view wanted) const
{
    value.clear();
    bool found = false;
    for (const std::u16string& line : m_lines) {
        std::u16string_view lineValue;
        if (!LineValue(line, name, lineValue))
            continue;
        if (!wanted.empty() && !StartsWithNoCase(lineValue, wanted))
            continue;
        // Values "a" and "b" give "a, b" with the default separator; nothing is put in front while
        // `value` is still empty.
        if (!value.empty())
            value += separator;
        value += lineValue;
        found = true;
        if (!all)
            break;
    }
    return found;
}

// The empty line that ends the head is not written here; WriteHeadersAndBody adds it.
void CZnHttpHeaderList::Serialize(ZnByteBuffer& buffer) const
{
    for (const std::u16string& line : m_lines) {
        buffer.WriteAnsiString(line);
        buffer.WriteBytes("\r\n", 2);
    }
}
