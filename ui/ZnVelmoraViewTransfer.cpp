// The channel manager's export and import commands: the file dialogs, the file
// work of ZnChannelListExport / ZnChannelListImport, the requests and the reports.
#include "core/ZnCustomThread.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnStringUtils.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnChannelListExport.h"
#include "ui/ZnChannelListImport.h"
#include "ui/ZnModal.h"
#include "ui/ZnVelmoraView.h"
#include "ui/ZnVelmoraViewModules.h"

#include <cstring>
#include <ctime>

namespace {

constexpr int32_t kExportFilters = 10008;
constexpr int32_t kImportFilters = 10009;
constexpr int32_t kCreateFailed = 10010;
constexpr int32_t kSucceeded = 10011;
constexpr int32_t kReadFailed = 10012;
constexpr int32_t kNothingToExport = 10085;
constexpr int32_t kAddedReport = 10014;
constexpr int32_t kIgnoredReport = 10015;
// Filter numbers count from 1, so 3 preselects the third filter and its suffix is suffixes[2].
constexpr int32_t kExportDefaultFilter = 3;
// ImportChannels reads filter 1 as a plain list of links and any other as XML, so the dialog
// starts on XML.
constexpr int32_t kImportDefaultFilter = 2;

// The names in dialog and the entries of suffixes keep the same order, which lets a chosen filter
// number find its suffix.
struct FileFilters {
    std::u16string dialog;                 // names joined by ";;"
    std::vector<std::u16string> suffixes;  // ".txt" of "*.txt", per filter
};

// A filter string of name and pattern pairs, each ended by "\n", an empty name last.
FileFilters ParseFilters(std::u16string_view text) {
    FileFilters filters;
    std::vector<std::u16string> pieces;
    size_t start = 0;
    // Only pieces ended by a line break count; text after the last one is dropped.
    // "Text\n*.txt\nAll\n*\n\n" gives the pieces Text, *.txt, All, * and an empty one, so dialog
    // becomes "Text;;All" and the suffixes are ".txt" and an empty string.
    for (size_t end; (end = text.find(u'\n', start)) != std::u16string_view::npos; start = end + 1)
        pieces.emplace_back(text.substr(start, end - start));
    // Stops at the empty name or when a name has no pattern after it, so pieces[i + 1] always
    // exists.
    for (size_t i = 0; i + 1 < pieces.size() && !pieces[i].empty(); i += 2) {
        filters.dialog += (filters.dialog.empty() ? u"" : u";;") + pieces[i];
        const std::u16string& pattern = pieces[i + 1];
        filters.suffixes.push_back(pattern.size() > 1 && pattern[0] == u'*' ? pattern.substr(1) : u"");
    }
    return filters;
}

// Formats the current local time. The result has to fit into 32 bytes with its terminator;
// "%Y%m%d" needs 9. If the time can't be converted, the buffer stays zeroed and the text is empty.
std::u16string TodayText(const char* format) {
    const std::time_t now = std::time_t(platform::Time64());
    std::tm local{};
    char text[32] = {};
    if (localtime_r(&now, &local))
        std::strftime(text, sizeof text, format, &local);
    return platform::Utf8ToUtf16(text);
}

// A dot counts only after the last slash: "/my.files/list" has no extension, "/my.files/list.txt"
// has one.
bool HasExtension(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    return dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
}

std::u16string NameOfLink(const CZnParamMessage& parsed) {
    ZnChannelLinkFields fields;
    ExtractChannelLinkFields(parsed, fields);
    return fields.displayName;
}

} // namespace

void CZnVelmoraView::ExportChannels() {
    // Collects the records behind the rows, in row order. The pointers are borrowed from the view
    // and last only as long as the records do, so the list is built anew after the dialog instead
    // of being kept across it.
    const auto shownRecords = [this] {
        std::vector<const CZnParamMessage*> records;
        for (const Row& row : GetRows())
            if (const CZnParamMessage* record = FindFileRecord(row.fileNumber))
                records.push_back(record);
        return records;
    };
    // An empty list has nothing to write: said before a file name is asked for.
    if (shownRecords().empty()) {
        ShowInfoMessage(GetLocalizedString(kNothingToExport), GetWindow());
        return;
    }
    const FileFilters filters = ParseFilters(GetLocalizedString(kExportFilters));
    ZnModalRequest request;
    request.kind = ZnModalRequest::Kind::kSaveFile;
    request.owner = GetWindow();
    // Suggests a name with the local date and no extension, such as vm_20310305 for 5 March 2031.
    request.text = u"vm_" + TodayText("%Y%m%d");
    request.filter = filters.dialog;
    request.filterIndex = kExportDefaultFilter;
    const ZnModalResult chosen = RunModal(request);
    if (!chosen.ok || chosen.text.empty())
        return;
    std::u16string path = chosen.text;
    // A filter number of 0 wraps to a huge value here, fails the size check below and leaves the
    // path without a suffix.
    const size_t filter = size_t(chosen.filterIndex - 1);
    if (!HasExtension(path) && filter < filters.suffixes.size())
        path += filters.suffixes[filter];
    // A typed "list.html" means the page, whichever filter was left chosen.
    const ZnChannelListFormat format = FormatForFileName(path, ZnChannelListFormat(chosen.filterIndex));

    // The rows may have changed while the file dialog was open.
    const std::vector<const CZnParamMessage*> records = shownRecords();
    int error = 0;
    // If the export fails and the list has emptied behind the dialog, the user is told there is
    // nothing to export; the system's error text is shown only when there were records to write.
    if (ExportChannelList(platform::Utf16ToUtf8(path), format, records, &error))
        ShowInfoMessage(GetLocalizedString(kSucceeded), GetWindow());
    else if (records.empty())
        ShowWarningMessage(GetLocalizedString(kNothingToExport), GetWindow());
    else
        ShowWarningMessage(FormatPlaceholders(GetLocalizedString(kCreateFailed), path) + u"\r\n" +
                               platform::Utf8ToUtf16(std::strerror(error)),
                           GetWindow());
}

// Every channel in an XML list becomes its own request to the transceiver module; the view's
// records and rows are not touched here.
void CZnVelmoraView::ImportChannels() {
    const FileFilters filters = ParseFilters(GetLocalizedString(kImportFilters));
    ZnModalRequest request;
    request.kind = ZnModalRequest::Kind::kOpenFile;
    request.owner = GetWindow();
    request.filter = filters.dialog;
    request.filterIndex = kImportDefaultFilter;
    const ZnModalResult chosen = RunModal(request);
    if (!chosen.ok || chosen.text.empty())
        return;
    const std::u16string& path = chosen.text;
    const auto fail = [&](const std::string& reason) {
        ShowWarningMessage(FormatPlaceholders(GetLocalizedString(kReadFailed), path) + u"\r\n" +
                               platform::Utf8ToUtf16(reason),
                           GetWindow());
    };
    // Looked up after the dialog, so it reflects the state once a file is chosen, and before the
    // file is read, since without the module there is nobody to send requests to.
    CZnBaseModuleThread* transceiver = ViewModule(CZnGlobalModuleThread::kFileTransceiver);
    if (!transceiver) {
        fail("the channel list is not running");
        return;
    }
    std::string bytes;
    std::string error;
    if (!ReadChannelListFile(platform::Utf16ToUtf8(path), bytes, error)) {
        fail(error);
        return;
    }
    // A plain link list goes to AddChannelLinks as a whole and skips the XML parsing and the two
    // reports below.
    if (chosen.filterIndex == 1) {
        AddChannelLinks(SplitLinkListLines(bytes));
        return;
    }
    std::vector<ZnImportedChannel> channels;
    if (!ParseChannelListXml(bytes, channels, error)) {
        fail(error);
        return;
    }
    std::vector<std::u16string> added;
    std::vector<std::u16string> ignored;
    for (const ZnImportedChannel& channel : channels) {
        // Each channel needs a message of its own, because posting gives it away. On the paths
        // that post nothing, the unique_ptr frees it.
        auto parsed = std::make_unique<CZnParamMessage>();
        if (!ParseChannelLink(channel.publishUrl, *parsed))
            continue;  // no link: skipped without a word
        // Built while the message is still held; after release() it must not be read, but the
        // added report still needs this text.
        const std::u16string entry = NameOfLink(*parsed) + u":\t" + channel.publishUrl;
        if (FindDuplicateFile(*parsed)) {
            ignored.push_back(entry);
            continue;
        }
        // Set before the branch so that both kinds of request carry the lock. Only a parsed value
        // of 1 locks; any other result, including the default 0, leaves the channel unlocked.
        parsed->SetParamUInt(PARAM_LOCKED, ParseBoolText(channel.lockState, 0) == 1 ? 1 : 0);
        if (ParseBoolText(channel.isCreator, 0) == 1) {
            // A channel this node created is published again with its details.
            parsed->SetParamString(PARAM_SOURCE_URL, channel.sourceLocation);
            parsed->SetParamString(PARAM_DESCRIPTION, channel.description);
            parsed->SetParamString(PARAM_KEYWORDS, channel.keywords);
            parsed->SetParamString(PARAM_AUTHOR, channel.author);
            parsed->SetParamString(PARAM_COPYRIGHT, channel.copyright);
            parsed->SetParamString(PARAM_PUBLISHER, channel.publisherName);
            parsed->SetParamString(PARAM_HOMEPAGE, channel.publisherHomepage);
            parsed->SetParamUInt(PARAM_HIDE_SOURCE, ParseBoolText(channel.hideSourceLocation, 0) == 1 ? 1 : 0);
            // The message is released to the post, and the continue keeps a published channel from
            // being opened as well.
            CZnCustomThread::PostParamMessage(transceiver, platform::UINT(MSG_PUBLISH_FILE_REQUEST), parsed.release());
            continue;
        }
        CZnCustomThread::PostParamMessage(transceiver, platform::UINT(MSG_OPEN_FILE_REQUEST), parsed.release());
        added.push_back(entry);
    }
    // Of three entries, one new and not created here, one duplicate and one whose link does not
    // parse, the first report gets one line, the second one line, and the third entry appears in
    // neither.
    Report(kAddedReport, added, false);
    Report(kIgnoredReport, ignored, true);
}
