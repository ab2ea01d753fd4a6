#pragma once
// The header lines of an HTTP-style message, in order, duplicates allowed. A line is
// "name: value" as added, or the line as received. Lines never hold CR, LF or NUL, so
// writing them out can never start a new header line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ZnByteBuffer;

class CZnHttpHeaderList {
public:
    CZnHttpHeaderList() = default;
    CZnHttpHeaderList(const CZnHttpHeaderList&) = default;
    CZnHttpHeaderList& operator=(const CZnHttpHeaderList&) = default;
    virtual ~CZnHttpHeaderList();

    // Appends "name: value"; CR, LF and NUL in either part become blanks.
    void AddHeader(std::u16string_view name, std::u16string_view value);
    // Appends a line as received (the same characters become blanks).
    void AddLine(std::u16string_view line);
    void RemoveAll() { m_lines.clear(); }

    int32_t GetCount() const { return static_cast<int32_t>(m_lines.size()); }
    const std::u16string& GetLine(int32_t index) const { return m_lines[static_cast<size_t>(index)]; }

    // Some line begins, ignoring case, with the name followed by ": ".
    bool HasHeader(std::u16string_view name) const;
    // Collects the values of the lines beginning, ignoring case, with name + ": ". With a
    // wanted value (non-empty) a line counts only when its value begins with it, ignoring
    // case. Counting values are joined by the separator; without `all` the first counting
    // line ends the search. True when any line counted; `value` starts empty.
    bool GetHeaderValue(std::u16string& value, std::u16string_view name, bool all = false,
                        std::u16string_view separator = u", ", std::u16string_view wanted = {}) const;

    // Each line followed by "\r\n", as UTF-8.
    void Serialize(ZnByteBuffer& buffer) const;

private:
    std::vector<std::u16string> m_lines;
};
