/*
 * Starts the modules of the global table and builds the text summary of the running process. The
 * summary takes version and start time from the profile, adds the application, process and time
 * lines and the net state line, and then lets the modules of four cells add their own. The table
 * ties the two together: a start fills the module cells that the summary later reads.
 */
#include "core/ZnGlobalModuleThread.h"

#include "core/ZnFormatUtils.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnPathUtils.h"
#include "core/ZnTimeUtils.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Thread.h"
#include "platform/Utf.h"

#include <ctime>

ZN_IMPLEMENT_RUNTIME_CLASS(CZnGlobalModuleThread, CZnBaseModuleThread)

namespace {

constexpr int32_t kIdProductName = 10005;
constexpr int32_t kIdApplicationText = 10053;
constexpr int32_t kIdApplication = 10054;
constexpr int32_t kIdProcessId = 10055;
constexpr int32_t kIdProcessImage = 10056;
constexpr int32_t kIdStartupTime = 10079;
constexpr int32_t kIdElapsedTime = 10080;

// The cells asked for their own summary lines, in order.
constexpr int32_t kSummaryCells[] = {CZnGlobalModuleThread::kCommPool, CZnGlobalModuleThread::kKadNet,
                                     CZnGlobalModuleThread::kDatabase, CZnGlobalModuleThread::kWebServer};

// The search goes on behind the inserted value, so a value that itself contains `name` is not
// replaced again. `name` must not be empty, since an empty text is found at every position and the
// loop would not end.
std::u16string ReplaceArgument(std::u16string text, std::u16string_view name, std::u16string_view value) {
    for (size_t at = text.find(name); at != std::u16string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

std::u16string FormatLocalStamp(int64_t stamp) {
    const std::time_t time = std::time_t(stamp);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    // A four-digit year gives 19 characters, well within the 32; strftime returns 0 when the text
    // does not fit, which would give an empty result.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return platform::Utf8ToUtf16(std::string(text, length));
}

} // namespace

bool CZnGlobalModuleThread::StartChildModules() {
    for (ZnGlobalModuleEntry& entry : m_table)
        CreateAndStartChildModule(entry.moduleClass, &entry.module);
    return true;
}

void CZnGlobalModuleThread::ClearModuleClasses() {
    for (ZnGlobalModuleEntry& entry : m_table)
        entry.moduleClass = nullptr;
}

void CZnGlobalModuleThread::InternalGetSummary(ZnStringList& lines) {
    int64_t startTime = 0;
    std::u16string version;
    {
        // The read lock covers only these copies; it is released at the end of the block, before
        // m_profile is passed to the string lookups below.
        const auto guard = m_profile.LockForReading();
        const auto& record = m_profile.GetFileVersionRecord();
        // The high word is the major number and the low word the minor one: 0x00010002 gives
        // "1.2".
        version = platform::Utf8ToUtf16(
            platform::Format("%d.%d", int(record.fileVersionMs >> 16), int(record.fileVersionMs & 0xFFFF)));
        startTime = m_profile.GetStartTime();
    }
    std::u16string application = GetLocalizedString(m_profile, kIdApplicationText);
    application = ReplaceArgument(application, u"%1", GetLocalizedString(m_profile, kIdProductName));
    application = ReplaceArgument(application, u"%2", version);
    // The build number is padded to four digits, so 75 shows as "0075".
    application = ReplaceArgument(application, u"%3", platform::Utf8ToUtf16(platform::Format("%04d", kBuildNumber)));
    AppendSummaryText(lines, GetLocalizedString(m_profile, kIdApplication), application);
    AppendSummaryText(lines, GetLocalizedString(m_profile, kIdProcessImage), GetModuleFilePath());
    AppendSummaryText(lines, GetLocalizedString(m_profile, kIdProcessId),
                      platform::Utf8ToUtf16(std::to_string(platform::GetCurrentProcessId())));
    AppendSummaryText(lines, GetLocalizedString(m_profile, kIdStartupTime), FormatLocalStamp(startTime));
    // The clock may have been set back since the start. A negative difference counts as 0, because
    // -1 cast to uint32_t would show as 4294967295 seconds.
    const int64_t elapsed = platform::Time64() - startTime;
    AppendSummaryText(lines, GetLocalizedString(m_profile, kIdElapsedTime),
                      FormatDuration(uint32_t(elapsed < 0 ? 0 : elapsed)));
    lines.AddTail(FormatNetStateSummaryLine(m_profile));
    // A cell whose module did not start holds null and adds no lines.
    for (const int32_t cell : kSummaryCells)
        if (CZnBaseModuleThread* module = GetModule(cell))
            SendFormatSummaryRequest(module, lines);
}

CZnGlobalModuleThread& GetGlobalModuleThread() {
    static CZnGlobalModuleThread thread;
    return thread;
}
