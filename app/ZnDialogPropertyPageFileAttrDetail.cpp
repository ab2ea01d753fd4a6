/*
 * Lists the channels' parameters as label and value rows and keeps them current. Create sends a
 * first request and starts a timer that repeats it; the transceiver's answer comes back to the
 * page's window, where Proc hands it to OnListMultipleFileResponse. That method has
 * BuildFileAttrDetailRows merge the files into m_rows, which fills the list. The selection holds
 * indexes into m_rows, and CopyToClipboard resolves them there, so list order and m_rows order
 * must stay the same.
 */
#include "app/ZnDialogPropertyPageFileAttrDetail.h"
#include "ui/ZnModuleRequests.h"

#include "app/ZnDialogChannelProperties.h"
#include "core/ZnCustomThread.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnParamMessageWithList.h"
#include "platform/Timer.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "platform/WindowObject.h"
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnDisplayBackend.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnModal.h"
#include "ui/ZnUiText.h"
#include "ui/ZnWindowMirror.h"

#include <algorithm>
#include <functional>

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr const char16_t* kClassName = u"ZnPropertyPageFileAttrDetail";

std::u16string Decimal(uint64_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

// "1,234,567".
std::u16string Grouped(uint32_t value) {
    std::u16string digits = Decimal(value);
    // Commas go in from the right, so the positions still to come are not shifted. 1234567 gets
    // one at 4, then one at 1, giving 1,234,567; the loop stops at 3 or fewer digits, so 123 gets
    // no leading comma.
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, u",");
    return digits;
}

// Any key's value as text: texts as they are, numbers in decimal, 128-bit ids in hex.
std::u16string AnyText(const CZnParamMessage& file, int32_t key) {
    // A missing key and a type not handled below both give an empty text, which a text row later
    // drops.
    if (!file.HasParam(key))
        return {};
    const CZnVariant& value = file.GetParam(key);
    if (value.GetType() == ZN_VARIANT_WIDE_STRING)
        return value.GetString();
    if (value.GetType() == ZN_VARIANT_ANSI_STRING)
        return platform::Utf8ToUtf16(value.GetAnsiString());
    if (value.GetType() == ZN_VARIANT_UINT128)
        return value.GetUInt128()->Format();
    // Read as 64 bits, unlike Number below, so that large values such as timestamps are printed in
    // full, and without grouping.
    if (value.IsNumeric())
        return Decimal(value.GetUInt64());
    return {};
}

// Absent and zero look the same here; callers that must tell them apart ask HasNumber first.
uint32_t Number(const CZnParamMessage& file, int32_t key) {
    if (!file.HasParam(key) || !file.GetParam(key).IsNumeric())
        return 0;
    return file.GetParam(key).GetUInt();
}

bool HasNumber(const CZnParamMessage& file, int32_t key) { return file.HasParam(key) && file.GetParam(key).IsNumeric(); }

enum class RowKind : uint8_t { kText, kNumber, kDuration, kYesNo };

// One file's value for a row; nullopt when the file gives none.
using ValueOf = std::function<std::optional<std::u16string>(const CZnParamMessage&)>;

// The kind decides in BuildFileAttrDetailRows whether an empty value is skipped and whether a lone
// zero hides the row; the value function does the reading and formatting.
struct RowSpec {
    const char16_t* label;
    RowKind kind;
    ValueOf value;
    bool hideZero = false;  // numbers, durations and the quality say nothing with "0"
};

// Always gives a value, perhaps an empty one. Its rows must be of kind kText, because that kind is
// where empty values are skipped.
ValueOf TextKey(int32_t key) {
    return [key](const CZnParamMessage& file) -> std::optional<std::u16string> { return AnyText(file, key); };
}
// A file without the number contributes "0" rather than nothing. The row is hidden when that is
// the only value, but files with 0 and 5 show "0;5".
ValueOf NumberKey(int32_t key) {
    return [key](const CZnParamMessage& file) -> std::optional<std::u16string> { return Grouped(Number(file, key)); };
}
// Unlike NumberKey, a file without the value adds nothing, so no zero duration is made up for it.
ValueOf DurationKey(int32_t key) {
    return [key](const CZnParamMessage& file) -> std::optional<std::u16string> {
        if (!HasNumber(file, key))
            return std::nullopt;
        return FormatDuration(Number(file, key));
    };
}
// The answer is Yes only for values greater than the threshold. With above 1, as for Registered, 1
// gives No and 2 gives Yes; with above 0, as for the stream address, 1 already gives Yes.
ValueOf YesNoKey(int32_t key, uint32_t above) {
    return [key, above](const CZnParamMessage& file) -> std::optional<std::u16string> {
        if (!HasNumber(file, key))
            return std::nullopt;
        return Number(file, key) > above ? u"Yes" : u"No";
    };
}

// The table is built on the first call and shared afterwards. Its order is the order of the rows
// on the page and in the copied text.
const std::vector<RowSpec>& RowSpecs() {
    static const std::vector<RowSpec> specs = {
        {u"Type", RowKind::kText,
         [](const CZnParamMessage& file) -> std::optional<std::u16string> {
             // A file without a kind is formatted as kind 0, so it still passes a value on to this
             // row.
             return FormatStreamType(int32_t(Number(file, PARAM_FILE_KIND)));
         }},
        {u"File UID", RowKind::kText,
         [](const CZnParamMessage& file) -> std::optional<std::u16string> {
             // The type is tested as well as the presence, because the value is read as a 128-bit
             // id below; anything else leaves the file out of the row.
             if (!file.HasParam(PARAM_FILE_HASH) || file.GetParam(PARAM_FILE_HASH).GetType() != ZN_VARIANT_UINT128)
                 return std::nullopt;
             return file.GetParamUInt128(PARAM_FILE_HASH).Format();
         }},
        {u"Local ID", RowKind::kNumber, NumberKey(PARAM_LOCAL_ID)},
        {u"Name", RowKind::kText, TextKey(PARAM_DISPLAY_NAME)},
        {u"Genre", RowKind::kText, TextKey(PARAM_GENRE)},
        {u"Domain", RowKind::kText, TextKey(PARAM_OWNER_NAME)},
        {u"Source URL", RowKind::kText,
         [](const CZnParamMessage& file) -> std::optional<std::u16string> {
             // The source address is shown for owned files only. In a mixed selection the row
             // lists the owned files' addresses and is silent about the others.
             if (Number(file, PARAM_OWNED) == 0)
                 return std::nullopt;
             return AnyText(file, PARAM_SOURCE_URL);
         }},
        {u"Publish URL", RowKind::kText, TextKey(PARAM_PUBLISH_URL)},
        {u"Description", RowKind::kText, TextKey(PARAM_DESCRIPTION)},
        {u"Keywords", RowKind::kText, TextKey(PARAM_KEYWORDS)},
        {u"Author", RowKind::kText, TextKey(PARAM_AUTHOR)},
        {u"Copyright", RowKind::kText, TextKey(PARAM_COPYRIGHT)},
        {u"Publisher", RowKind::kText, TextKey(PARAM_PUBLISHER)},
        {u"Homepage", RowKind::kText, TextKey(PARAM_HOMEPAGE)},
        {u"Registered", RowKind::kYesNo, YesNoKey(PARAM_REGISTERED, 1)},
        {u"Hide Stream Address", RowKind::kYesNo, YesNoKey(PARAM_HIDE_SOURCE, 0)},
        {u"Audience Count", RowKind::kNumber, NumberKey(PARAM_AUDIENCE_COUNT)},
        {u"Audience Age", RowKind::kDuration, DurationKey(PARAM_AUDIENCE_AGE)},
        {u"Quality", RowKind::kText,
         [](const CZnParamMessage& file) -> std::optional<std::u16string> {
             // The value is in tenths of a percent and is rounded half up: 847 becomes 852 / 10,
             // shown as 85%. 3 gives 0%, which is still shown, while 0 gives an empty text that is
             // dropped. The 64-bit sum keeps the added 5 from wrapping.
             const uint32_t quality = Number(file, PARAM_QUALITY);
             return quality ? Decimal((uint64_t(quality) + 5) / 10) + u"%" : u"";
         },
         true},
        {u"Quality Age", RowKind::kDuration, DurationKey(PARAM_QUALITY_AGE)},
        {u"Age", RowKind::kDuration, DurationKey(PARAM_ALIAS_AGE)},
        {u"Stream Count", RowKind::kNumber, NumberKey(PARAM_STREAM_COUNT)},
        {u"Active Stream UID", RowKind::kText, TextKey(PARAM_STREAM_ALIAS_ID)},
        {u"Timestamp", RowKind::kText, TextKey(PARAM_TIMESTAMP)},
        {u"Stream Age", RowKind::kNumber, NumberKey(PARAM_STREAM_AGE)},
        {u"Message Count", RowKind::kNumber, NumberKey(PARAM_MESSAGE_COUNT)},
        {u"Source Count", RowKind::kNumber, NumberKey(PARAM_SOURCE_COUNT)},
        {u"Connections to Media Servers", RowKind::kNumber, NumberKey(PARAM_MEDIA_SERVER_CONNECTIONS)},
        {u"Connections to Neighbors", RowKind::kNumber, NumberKey(PARAM_NEIGHBOR_CONNECTIONS)},
        {u"Total Data Requests(In)", RowKind::kNumber, NumberKey(PARAM_TOTAL_REQUESTS_IN)},
        {u"Completed Data Requests(In)", RowKind::kNumber, NumberKey(PARAM_COMPLETED_REQUESTS_IN)},
        {u"Total Data Requests(Out)", RowKind::kNumber, NumberKey(PARAM_TOTAL_REQUESTS_OUT)},
        {u"Completed Data Requests(Out)", RowKind::kNumber, NumberKey(PARAM_COMPLETED_REQUESTS_OUT)},
        {u"Transfer Capacity(Out)", RowKind::kText, TextKey(PARAM_TRANSFER_CAPACITY)},
        {u"Current Search Detail Sessions", RowKind::kNumber, NumberKey(PARAM_CURRENT_SEARCH_DETAIL_SESSIONS)},
        {u"Current Search Source Sessions", RowKind::kNumber, NumberKey(PARAM_CURRENT_SEARCH_SOURCE_SESSIONS)},
        {u"Current Store Detail Sessions", RowKind::kNumber, NumberKey(PARAM_CURRENT_STORE_DETAIL_SESSIONS)},
        {u"Current Store Source Sessions", RowKind::kNumber, NumberKey(PARAM_CURRENT_STORE_SOURCE_SESSIONS)},
        {u"Current Store Keyword Sessions", RowKind::kNumber, NumberKey(PARAM_CURRENT_STORE_KEYWORD_SESSIONS)},
        {u"Total Search Detail Sessions", RowKind::kNumber, NumberKey(PARAM_TOTAL_SEARCH_DETAIL_SESSIONS)},
        {u"Total Search Source Sessions", RowKind::kNumber, NumberKey(PARAM_TOTAL_SEARCH_SOURCE_SESSIONS)},
        {u"Total Store Detail Sessions", RowKind::kNumber, NumberKey(PARAM_TOTAL_STORE_DETAIL_SESSIONS)},
        {u"Total Store Source Sessions", RowKind::kNumber, NumberKey(PARAM_TOTAL_STORE_SOURCE_SESSIONS)},
        {u"Total Store Keyword Sessions", RowKind::kNumber, NumberKey(PARAM_TOTAL_STORE_KEYWORD_SESSIONS)},
    };
    return specs;
}

} // namespace

// Merges the files into one row per spec. Equal values are listed once, in the order first seen:
// News, Sport, News gives "News;Sport". The pointers must not be null; with no files each joined
// text stays empty and the result has no rows.
std::vector<ZnDetailRow> BuildFileAttrDetailRows(const std::vector<const CZnParamMessage*>& files) {
    std::vector<ZnDetailRow> rows;
    for (const RowSpec& spec : RowSpecs()) {
        std::vector<std::u16string> distinct;
        for (const CZnParamMessage* file : files) {
            const std::optional<std::u16string> value = spec.value(*file);
            // A text a file does not have adds nothing to its row.
            if (!value || (spec.kind == RowKind::kText && value->empty()))
                continue;
            // Values are compared after formatting, so two numbers that round to the same
            // percentage count as one.
            if (std::find(distinct.begin(), distinct.end(), *value) == distinct.end())
                distinct.push_back(*value);
        }
        std::u16string joined;
        for (size_t i = 0; i < distinct.size(); ++i)
            joined += (i ? u";" : u"") + distinct[i];
        // Numbers and durations hide a zero by their kind; the flag adds this for a text row. The
        // test is on the whole joined text, so a zero beside another value stays visible.
        const bool hideZero = spec.hideZero || spec.kind == RowKind::kNumber || spec.kind == RowKind::kDuration;
        if (joined.empty() || (hideZero && joined == u"0"))
            continue;
        rows.push_back({spec.label, joined});
    }
    return rows;
}

CZnDialogPropertyPageFileAttrDetail::~CZnDialogPropertyPageFileAttrDetail() { Destroy(); }

void CZnDialogPropertyPageFileAttrDetail::Destroy() {
    // When the window still exists, destroying it also stops the refresh timer through WM_DESTROY.
    // A window already gone with the sheet is left alone.
    if (m_hwnd && platform::IsWindow(m_hwnd))
        platform::DestroyWindow(m_hwnd);
    m_hwnd = 0;
}

bool CZnDialogPropertyPageFileAttrDetail::Create(HWND sheet, const ZnRect& rect) {
    // Registration happens once per process and its result is remembered, failure included.
    static const bool registered = RegisterWindowClass(kClassName, &CZnDialogPropertyPageFileAttrDetail::Proc);
    CZnDisplayBackend* display = GetDisplayBackend();
    std::optional<ZnDialogTemplate> layout = LoadDialogTemplate("ChannelProperties.Detail");
    // All three are tested before a window is made, so a failure here leaves nothing to tear down.
    if (!registered || !display || !layout)
        return false;
    m_hwnd = platform::CreateWindowExW(0, kClassName, u"", 0, sheet, this);
    if (!m_hwnd)
        return false;
    m_mirror = std::make_unique<CZnWindowMirror>(*display, m_hwnd);
    m_mirror->SetParent(sheet);
    m_mirror->Create(layout->title, rect, std::move(layout->controls));
    // Wide enough for the longest names ("Connections to Media Servers").
    m_mirror->SetColumnWidths(kList, {200, 232});
    // The connections of one channel only.
    m_mirror->EnableControl(kConnectionsButton, m_sheet.GetChannelCount() == 1);
    m_localization.Reset();
    // Asked for at once so that the list need not wait for the first timer tick. The window must
    // exist by now, since its handle goes into the request as the place to reply to.
    RequestDetails();
    platform::SetTimer(m_hwnd, kRefreshTimer, kRefreshMs);
    return true;
}

void CZnDialogPropertyPageFileAttrDetail::Show(bool visible) {
    if (m_mirror)
        m_mirror->Show(visible);
}

void CZnDialogPropertyPageFileAttrDetail::Localize() {
    if (m_mirror)
        m_localization.LocalizeWindow(*m_mirror, u"ChannelProperties.Detail");
}

// Sends one message for all channels, with one list item per file number, and returns without
// waiting. The rows change when the answer arrives.
void CZnDialogPropertyPageFileAttrDetail::RequestDetails() {
    CZnBaseModuleThread* transceiver = GetRunningModule(CZnGlobalModuleThread::kFileTransceiver);
    if (!transceiver)
        return;  // the rows stay as they were
    auto request = std::make_unique<CZnParamMessageWithList>();
    request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(m_hwnd));
    request->SetParamUInt(PARAM_FLAGS, 1);
    for (uint32_t number : m_sheet.GetFileNumbers())
        request->GetList().AddTail().SetParamUInt(PARAM_FILE_NUMBER, number);
    // Release gives the request up to the post, so it must not be used afterwards.
    CZnCustomThread::PostParamMessage(transceiver, UINT(MSG_LIST_MULTIPLE_FILE_REQUEST), request.release());
}

void CZnDialogPropertyPageFileAttrDetail::OnListMultipleFileResponse(const CZnParamMessage& response) {
    // An answer whose body is not a list is ignored and the current rows remain.
    const auto* withList = dynamic_cast<const CZnParamMessageWithList*>(&response);
    if (!withList)
        return;
    std::vector<const CZnParamMessage*> files;
    // These pointers lead into the answer's own list and hold only while the answer lives. The
    // rows built from them are copies of the texts, so m_rows can outlast it.
    for (auto* node = withList->GetList().GetHead(); node; node = node->next)
        files.push_back(&node->value);
    // The rows are replaced as a whole, not merged with the old ones: a list without items empties
    // the page.
    m_rows = BuildFileAttrDetailRows(files);
    if (!m_mirror)
        return;
    std::vector<std::vector<std::u16string>> cells;
    std::vector<uint32_t> itemData;
    for (const ZnDetailRow& row : m_rows) {
        cells.push_back({row.label, row.value});
        // The size before the push is the row's index, so the items carry 0, 1, 2 and so on,
        // matching m_rows.
        itemData.push_back(uint32_t(itemData.size()));
    }
    m_mirror->SetListRows(kList, std::move(cells), std::move(itemData));
}

void CZnDialogPropertyPageFileAttrDetail::CopyToClipboard() {
    std::vector<uint32_t> selected;
    // A refresh can leave fewer rows than there were when the selection was reported, so indexes
    // past the end are dropped instead of read.
    for (uint32_t row : m_selected)
        if (row < m_rows.size())
            selected.push_back(row);
    if (selected.empty()) {
        ShowWarningMessage(u"Please select some lines  first.", m_hwnd);
        return;
    }
    // The header is the list's column titles as the user reads them.
    std::u16string text = (m_mirror ? m_mirror->GetText(kList) : std::u16string(u"Name\tValue")) + u"\r\n";
    for (uint32_t row : selected)
        text += m_rows[row].label + u"\t" + m_rows[row].value + u"\r\n";
    SetClipboardText(text);
}

void CZnDialogPropertyPageFileAttrDetail::ViewConnections() {
    const std::vector<uint32_t>& numbers = m_sheet.GetFileNumbers();
    // Checked here too, although Create disables the button unless there is exactly one channel,
    // because numbers[0] below relies on it.
    if (numbers.size() != 1)
        return;
    CZnBaseModuleThread* app = GetRunningModule(CZnGlobalModuleThread::kAppModule);
    if (!app) {
        ZN_DEBUG_FLAG("connection list asked for while the app module does not run");
        return;
    }
    auto request = std::make_unique<CZnParamMessage>();
    request->SetParamUInt(PARAM_FILE_NUMBER, numbers[0]);
    // This is the sheet's copy from when it opened, so the name sent along is the one known then,
    // not one from a later refresh. Without a detail or a name an empty text is sent.
    const CZnParamMessage* detail = m_sheet.GetDetail(0);
    request->SetParamString(PARAM_DISPLAY_NAME,
                            detail && detail->HasParam(PARAM_DISPLAY_NAME) ? AnyText(*detail, PARAM_DISPLAY_NAME) : u"");
    CZnCustomThread::PostParamMessage(app, UINT(MSG_OPEN_CONNECTION_LIST_REQUEST), request.release());
}

LRESULT CZnDialogPropertyPageFileAttrDetail::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnDialogPropertyPageFileAttrDetail>(hwnd, message, lParam);
    if (!self)
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case platform::WM_CREATE: return 0;
    case platform::WM_TIMER:
        // Ticks of other timers on this window are swallowed without a request.
        if (wParam == kRefreshTimer)
            self->RequestDetails();
        return 0;
    case platform::WM_COMMAND:
        if (platform::LOWORD(wParam) == kCopyButton)
            self->CopyToClipboard();
        else if (platform::LOWORD(wParam) == kConnectionsButton)
            self->ViewConnections();
        return 0;
    case MSG_DISPLAY_INPUT:
        if (std::unique_ptr<CZnParamMessageWithDisplayInput> body = TakeDisplayInput(wParam))
            if (body->input.control == kList && body->input.kind == ZnDisplayInput::Kind::kSelection)
                self->m_selected = body->input.items;
        return 0;
    case platform::WM_DESTROY:
        // The timer goes first, while the handle is still valid; clearing the mirror and m_hwnd
        // then makes later Show, Localize and Destroy calls do nothing.
        platform::KillTimer(hwnd, kRefreshTimer);
        self->m_mirror.reset();
        self->m_hwnd = 0;
        return 0;
    default:
        if (message == UINT(MSG_LIST_MULTIPLE_FILE_RESPONSE)) {
            // The body is owned here and freed on return, after the rows have been copied out of
            // it. The table may have nothing for the id, hence the test before use.
            std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
            if (body)
                self->OnListMultipleFileResponse(*body);
            return 0;
        }
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
