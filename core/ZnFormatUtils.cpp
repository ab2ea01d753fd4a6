/*
 * Turns numbers, byte counts, durations, times and raw bytes into UTF-16 display text, mostly
 * through the printf-style patterns of platform::Format. The two size functions choose unit and
 * precision by thresholds: below 10 of a unit they show one decimal more than above it. Zero,
 * negative or out-of-range input gives "0" or an empty string where a function treats it
 * specially.
 */
#include "core/ZnFormatUtils.h"

#include "core/ZnStringUtils.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

#include <cstring>
#include <ctime>

std::u16string FormatInt64(int64_t value, uint32_t flags) {
    if (value == 0 && (flags & FORMAT_INT64_EMPTY_ZERO))
        return {};
    std::u16string digits = platform::Format(u"%I64d", value);
    char16_t separator = 0;
    // Commas win when both grouping flags are set.
    if (flags & FORMAT_INT64_GROUPS)
        separator = u',';
    else if (flags & FORMAT_INT64_SPACE_GROUPS)
        separator = u' ';
    if (!separator)
        return digits;
    const size_t sign = digits[0] == u'-' ? 1 : 0;
    // Works from the right so that earlier positions stay valid, and stops before the sign. For
    // -1234567 the size is 8 and sign is 1, so separators go in at 5 and then 2, giving
    // -1,234,567; -123 is left alone.
    for (size_t pos = digits.size(); pos > sign + 3;) {
        pos -= 3;
        digits.insert(pos, 1, separator);
    }
    return digits;
}

std::u16string FormatFloat(float value) { return platform::Format(u"%f", double(value)); }
std::u16string FormatDouble(double value, std::u16string_view format) { return platform::Format(format, value); }
std::u16string FormatDecimal(int32_t value) { return platform::Format(u"%d", value); }
std::u16string FormatPortNumber(uint16_t value) { return platform::Format(u"%d", value); }
std::u16string FormatYesNo(bool flag) { return flag ? u"Yes" : u"No"; }

std::u16string BytesToHexString(const uint8_t* bytes, size_t length) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Appends to lines and adds nothing for empty input. A short last line is padded with three blanks
// per missing byte to keep the text column aligned: 18 bytes give a second line at 00000010 with
// two hex pairs and 14 blank cells.
void FormatHexDump(ZnStringList& lines, const uint8_t* bytes, size_t length) {
    for (size_t offset = 0; offset < length; offset += 16) {
        std::u16string line = platform::Format(u"%08X: ", uint32_t(offset));
        for (size_t k = 0; k < 16; ++k)
            line += offset + k < length ? platform::Format(u"%02X ", bytes[offset + k]) : u"   ";
        line += u"; ";
        for (size_t k = 0; k < 16; ++k) {
            if (offset + k >= length)
                line += u' ';
            else
                line += bytes[offset + k] >= 0x20 && bytes[offset + k] <= 0x7F ? char16_t(bytes[offset + k]) : u'.';
        }
        lines.AddTail(std::move(line));
    }
}

// From 10K and from 10M up, the integer division cuts the fraction off instead of rounding: 1536
// gives "1.5K", but 20000 (19.53K) gives "19K".
std::u16string FormatByteCount(int64_t value, bool emptyForZero) {
    constexpr int64_t K = 1024, M = 1024 * 1024;
    if (value <= 0)
        return emptyForZero ? u"" : u"0";
    if (value < K)
        return platform::Format(u"%I64d", value);
    if (value < 10 * K)
        return platform::Format(u"%.1lfK", double(value) / 1024.0);
    if (value < M)
        return platform::Format(u"%I64dK", value / K);
    if (value < 10 * M)
        return platform::Format(u"%.1lfM", double(value) / double(M));
    return platform::Format(u"%I64dM", value / 1024 / 1024);
}

std::u16string FormatByteSize(int64_t value, uint32_t flags) {
    constexpr int64_t K = 1024, M = K * K, G = M * K;
    // Tested before the exact flag, so a negative size shows as zero there too.
    if (value <= 0)
        return (flags & FORMAT_SIZE_EMPTY_ZERO) ? u"" : u"0";
    if (flags & FORMAT_SIZE_EXACT)
        return FormatInt64(value, FORMAT_INT64_GROUPS);
    // Unlike FormatByteCount, larger values keep one decimal: 1536 gives "1.50K" and 20000 gives
    // "19.5K".
    const double v = double(value);
    if (value < K)
        return platform::Format(u"%I64d", value);
    if (value < 10 * K)
        return platform::Format(u"%.2lfK", v / 1024.0);
    if (value < M)
        return platform::Format(u"%.1lfK", v / 1024.0);
    if (value < 10 * M)
        return platform::Format(u"%.2lfM", v / 1024.0 / 1024.0);
    if (value < G)
        return platform::Format(u"%.1lfM", v / 1024.0 / 1024.0);
    if (value < 10 * G)
        return platform::Format(u"%.2lfG", v / 1024.0 / 1024.0 / 1024.0);
    return platform::Format(u"%.1lfG", v / 1024.0 / 1024.0 / 1024.0);
}

// 90061 seconds gives "1 d, 01:01:01". Without seconds the rest is cut, not rounded, so 119
// seconds gives "00:01".
std::u16string FormatDuration(uint32_t seconds, uint32_t flags) {
    const uint32_t days = seconds / 86400;
    const int hours = int(days ? (seconds / 3600) % 24 : seconds / 3600);
    const int minutes = int((seconds / 60) % 60);
    const int secs = int(seconds % 60);
    const bool noSeconds = flags & FORMAT_DURATION_NO_SECONDS;
    if (days == 0)
        return noSeconds ? platform::Format(u"%02d:%02d", hours, minutes)
                         : platform::Format(u"%02d:%02d:%02d", hours, minutes, secs);
    return noSeconds ? platform::Format(u"%d d, %02d:%02d", days, hours, minutes)
                     : platform::Format(u"%d d, %02d:%02d:%02d", days, hours, minutes, secs);
}

// Shows the time in the process's local time zone; a time that cannot be converted gives an empty
// string.
std::u16string FormatDateTime(int64_t time) {
    // The same range the Windows run-time converts: 1970 up to the end of year 3000.
    if (time < 0 || time > 32535215999LL)
        return {};
    const std::time_t t = std::time_t(time);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return {};
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return platform::Utf8ToUtf16(std::string_view(text, n));
}

std::u16string FormatCurrentDateTime() { return FormatDateTime(platform::Time64()); }

std::u16string FormatHostPort(std::u16string_view host, int32_t port, int32_t defaultPort) {
    // Port 0 counts as not given. With default port 80, port 8080 is appended as ":8080", while 80
    // leaves the host alone.
    if (port == 0 || port == defaultPort)
        return std::u16string(host);
    return platform::Format(u"%s:%d", host, port);
}

std::u16string GetSystemErrorText(int32_t code) {
    char buffer[512];
    // The GNU strerror_r returns its text, which may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // glibc answers a code it does not know with "Unknown error" and the number; the 13 characters
    // compared leave the number out, and such codes give an empty string.
    if (!text || std::strncmp(text, "Unknown error", 13) == 0)
        return {};
    return ReplaceLineBreaks(platform::Utf8ToUtf16(text), u" ");
}
