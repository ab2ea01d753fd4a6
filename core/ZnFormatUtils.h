#pragma once
// Number, size, duration and date texts, and the program's general formatter.
// All results are UTF-16.
#include "platform/Format.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ZnStringList.h"

// The general formatter: a wide printf-style format with the Windows conversions.
template <typename... A>
std::u16string FormatString(std::u16string_view format, const A&... args) {
    return platform::Format(format, args...);
}

enum : uint32_t {
    FORMAT_INT64_EMPTY_ZERO = 1,  // 0 gives the empty text
    FORMAT_INT64_GROUPS = 2,      // "," every three digits
    FORMAT_INT64_SPACE_GROUPS = 4 // with FORMAT_INT64_GROUPS absent: " " every three digits
};
std::u16string FormatInt64(int64_t value, uint32_t flags = 0);
std::u16string FormatFloat(float value);
std::u16string FormatDouble(double value, std::u16string_view format);
std::u16string FormatDecimal(int32_t value);
std::u16string FormatPortNumber(uint16_t value);
std::u16string FormatYesNo(bool flag);

// Two lower-case hex digits per byte, no separators.
std::u16string BytesToHexString(const uint8_t* bytes, size_t length);
// Appends one "%08X: " line per 16 bytes with hex columns and printable characters.
void FormatHexDump(ZnStringList& lines, const uint8_t* bytes, size_t length);

// "512", "9.5K", "999K", "9.5M", "100M"; no G unit.
std::u16string FormatByteCount(int64_t value, bool emptyForZero);
enum : uint32_t { FORMAT_SIZE_EMPTY_ZERO = 1, FORMAT_SIZE_EXACT = 2 };
// "512", "9.99K", "99.5K", "9.99M", "999.5M", "9.99G", "99.5G"; FORMAT_SIZE_EXACT: grouped digits.
std::u16string FormatByteSize(int64_t value, uint32_t flags = 0);
enum : uint32_t { FORMAT_DURATION_NO_SECONDS = 1 };
// "hh:mm:ss" or "d d, hh:mm:ss".
std::u16string FormatDuration(uint32_t seconds, uint32_t flags = 0);
// Local time "%Y-%m-%d %H:%M:%S" of seconds since 1970; empty when it cannot be converted.
std::u16string FormatDateTime(int64_t time);
std::u16string FormatCurrentDateTime();
// "host:port" unless the port is 0 or the default.
std::u16string FormatHostPort(std::u16string_view host, int32_t port, int32_t defaultPort);
// The system's text for an error number, line breaks flattened; empty when it has none.
std::u16string GetSystemErrorText(int32_t code);
