/*
 * Fills the profile's version and start-time fields, turns network states into display text and
 * masks passwords in connection strings. The constructor records the system version and the clock;
 * SetProgramVersion later supplies the program's own version. FormatNetStateSummaryLine takes the
 * profile's read lock itself, while the member functions here rely on their caller for it.
 * Redaction walks the string one key=value entry at a time, with ValueEnd finding where a value
 * stops and IsSecretKey deciding whether it is masked.
 */
#include "core/ZnAppProfile.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

#include <cstdio>
#include <sys/utsname.h>

namespace {

constexpr uint32_t kPlatformNt = 2;
constexpr int32_t kIdUnknown = 10039;     // "Unknown %1"
// The texts of states 0 to 11 have consecutive ids, 10040 to 10051, so a new state would run into
// kIdNetState.
constexpr int32_t kIdFirstNetState = 10040;
constexpr int32_t kIdNetState = 10052;    // "Net State"
constexpr int32_t kLastNetState = 11;

// The version record is asked only whether the system is "2000 or later" and "Vista
// or later" to pick the modern code paths, all of which this platform offers: it
// reads as NT 10.0, with the kernel's name and release as the service-pack text.
ZnAppProfile::OsVersionInfo ReadOsVersion() {
    ZnAppProfile::OsVersionInfo info;
    info.majorVersion = 10;
    info.minorVersion = 0;
    info.platformId = kPlatformNt;
    struct utsname names{};
    if (::uname(&names) == 0) {
        const std::u16string text = platform::Utf8ToUtf16(std::string(names.sysname) + " " + names.release);
        // At most 127 units are copied into the zero-filled array of 128, so the text stays
        // terminated however long the kernel release is. If uname fails, it stays empty.
        text.copy(info.servicePack, std::min<size_t>(text.size(), std::size(info.servicePack) - 1));
    }
    return info;
}

// Blanks are dropped and case is folded first, so "Pass Word" counts as "password". That word may
// stand anywhere in the key, but "pwd" must be the whole of it.
bool IsSecretKey(std::u16string_view key) {
    std::u16string lower;
    for (char16_t c : key)
        if (c != u' ' && c != u'\t')
            lower.push_back(ZnToLowerChar(c));
    return lower == u"pwd" || lower.find(u"password") != std::u16string::npos;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.remove_suffix(1);
    return text;
}

// End of a value that starts at `pos`: a quoted value ('...' or "..." with doubled
// quotes inside, or {...}) runs to its closing mark; any other to the next ';'.
size_t ValueEnd(std::u16string_view text, size_t pos, bool& quoted) {
    // The result is the index just past the value. For 'a''b'; the quote at 2 is followed by
    // another, so both are skipped; the one at 5 closes the value and 6, the semicolon, is
    // returned.
    quoted = false;
    if (pos < text.size() && (text[pos] == u'"' || text[pos] == u'\'' || text[pos] == u'{')) {
        const char16_t close = text[pos] == u'{' ? u'}' : text[pos];
        for (size_t i = pos + 1; i < text.size(); ++i) {
            if (text[i] != close)
                continue;
            if (close != u'}' && i + 1 < text.size() && text[i + 1] == close) {
                ++i;  // a doubled quote stands for one
                continue;
            }
            quoted = true;
            return i + 1;
        }
        return text.size();  // unterminated: the rest is the value
    }
    const size_t semicolon = text.find(u';', pos);
    return semicolon == std::u16string_view::npos ? text.size() : semicolon;
}

} // namespace

// Members are initialized in the order of their declaration, so m_startTime must stay declared
// ahead of m_warmUpStamp, which copies it.
ZnAppProfile::ZnAppProfile()
    : m_osVersion(ReadOsVersion()), m_startTime(platform::Time64()), m_warmUpStamp(m_startTime) {}

// Windows 2000 is NT 5.0 and Vista NT 6.0, hence the bounds 4 here and 5 below; the major version
// 10 set by ReadOsVersion passes both.
bool ZnAppProfile::IsWindows2000OrLater() const {
    return m_osVersion.platformId == kPlatformNt && m_osVersion.majorVersion > 4;
}

bool ZnAppProfile::IsWindowsVistaOrLater() const {
    return m_osVersion.platformId == kPlatformNt && m_osVersion.majorVersion > 5;
}

void ZnAppProfile::SetProgramVersion(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
    m_fileVersion = FixedFileInfo{};
    m_fileVersion.signature = 0xFEEF04BD;
    m_fileVersion.structVersion = 0x00010000;
    m_fileVersion.fileVersionMs = m_fileVersion.productVersionMs = (uint32_t{major} << 16) | minor;
    m_fileVersion.fileVersionLs = m_fileVersion.productVersionLs = (uint32_t{build} << 16) | revision;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{major}, unsigned{minor}, unsigned{build},
                  unsigned{revision});
    m_fileVersionText = platform::Utf8ToUtf16(text);
    std::snprintf(text, sizeof text, "%u.%u", unsigned{major}, unsigned{minor});
    m_shortVersionText = platform::Utf8ToUtf16(text);
}

void ZnAppProfile::ClearLocalizedStrings() {
    // The ids and their built-in texts stay in the table; just the localized half of each pair is
    // emptied.
    for (auto& entry : m_stringTable)
        entry.second.second.clear();
}

std::u16string ZnAppProfile::GetDatabaseConnectionStringForDump() const {
    return RedactConnectionString(m_databaseConnectionString);
}

ZnAppProfile& GetAppProfile() { return GetGlobalModuleThread().GetProfile(); }

std::u16string FormatNetStateText(int32_t state) {
    if (state < 0 || state > kLastNetState) {
        std::u16string text = GetLocalizedString(kIdUnknown);
        const std::u16string number = platform::Utf8ToUtf16(std::to_string(state));
        // The search resumes behind the inserted number, so replaced text is not scanned again.
        for (size_t at = text.find(u"%1"); at != std::u16string::npos; at = text.find(u"%1", at + number.size()))
            text.replace(at, 2, number);
        return text;
    }
    return GetLocalizedString(kIdFirstNetState + state);
}

std::u16string FormatNetStateSummaryLine(const ZnAppProfile& profile) {
    // The guard lives until the function returns, so the state is read under the lock.
    const auto guard = profile.LockForReading();
    return GetLocalizedString(kIdNetState) + u": " + FormatNetStateText(profile.GetNetworkState());
}

void AppendNetStateSummaryLine(const ZnAppProfile& profile, ZnStringList& lines) {
    lines.AddTail(FormatNetStateSummaryLine(profile));
}

// Server=a;Password=x;Port=1 becomes Server=a;Password=***;Port=1. Each pass handles one entry and
// moves pos past its semicolon, or to the end of the text.
std::u16string RedactConnectionString(std::u16string_view text) {
    std::u16string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t equals = text.find(u'=', pos);
        if (equals == std::u16string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        const std::u16string_view key = TrimBlanks(text.substr(pos, equals - pos));
        size_t valueStart = equals + 1;
        while (valueStart < text.size() && (text[valueStart] == u' ' || text[valueStart] == u'\t'))
            ++valueStart;
        bool quoted = false;
        const size_t valueEnd = ValueEnd(text, valueStart, quoted);
        // The key, the equals sign and the blanks after it are copied as written; the trimmed key
        // serves the comparison alone.
        out.append(text.substr(pos, valueStart - pos));
        const std::u16string_view value = text.substr(valueStart, valueEnd - valueStart);
        // The search starts behind the value, so a semicolon inside a quoted value does not end
        // the entry.
        const size_t semicolon = text.find(u';', valueEnd);
        const size_t next = semicolon == std::u16string_view::npos ? text.size() : semicolon + 1;
        if (IsSecretKey(key)) {
            out.append(u"***");
            if (semicolon != std::u16string_view::npos)
                out.push_back(u';');
            pos = next;
            continue;
        }
        if (quoted && value.size() >= 2) {
            // A quoted value may carry a connection string of its own.
            out.push_back(value.front());
            // The outer marks are taken off before the call and put back after it, so the text
            // shrinks at each level and the recursion ends. Props="Pwd=a;DB=b" comes out as
            // Props="Pwd=***;DB=b".
            out.append(RedactConnectionString(value.substr(1, value.size() - 2)));
            out.push_back(value.back());
        } else {
            out.append(value);
        }
        // What follows a quoted value up to its ';' stays as it is.
        out.append(text.substr(valueEnd, next - valueEnd));
        pos = next;
    }
    return out;
}
