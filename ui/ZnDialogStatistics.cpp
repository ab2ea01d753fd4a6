/*
 * Keeps a list of name and value rows fresh by asking another thread for summary lines on a timer.
 * SendRequest parks a message body in the object table, posts its handle to the registered thread
 * and sets m_pending; the answer arrives through OnMessage, where OnFormatSummaryResponse clears
 * the flag and replaces the rows. Opening the window resets the flag and the rows before the first
 * request goes out. Copying works from the same m_rows the list was given.
 */
#include "ui/ZnDialogStatistics.h"

#include "core/ZnBaseThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "platform/Timer.h"
#include "platform/Window.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnListHelpers.h"
#include "ui/ZnModal.h"

#include <atomic>

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr uint32_t kGrowBothWays = 0x2121;
constexpr uint32_t kStayBottomRight = 0x2222;
constexpr int32_t kCloseButton = 2;

// Shared by every instance, and atomic because the thread that sets it need not be the one whose
// timer reads it.
std::atomic<uint32_t> g_summaryThread{0};

std::u16string_view Trim(std::u16string_view text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Only the first colon splits, so "Start: 12:30" gives "Start" and "12:30". Both cells are copies,
// since Trim returns views into the line.
std::vector<std::u16string> SplitSummaryLine(std::u16string_view line) {
    const size_t colon = line.find(u':');
    if (colon == std::u16string_view::npos)
        return {u"", u""};
    return {std::u16string(Trim(line.substr(0, colon))), std::u16string(Trim(line.substr(colon + 1)))};
}

CZnDialogStatistics::CZnDialogStatistics() : CZnTemplateDialog("Statistics") {}

CZnDialogStatistics::~CZnDialogStatistics() { Destroy(); }

void CZnDialogStatistics::SetSummaryThread(uint32_t threadId) { g_summaryThread.store(threadId); }

uint32_t CZnDialogStatistics::GetSummaryThread() { return g_summaryThread.load(); }

bool CZnDialogStatistics::Open() {
    if (IsOpen()) {
        BringForward();
        return true;
    }
    return CreateFromTemplate();
}

void CZnDialogStatistics::OnInitDialog() {
    m_localization.Reset();
    // Posted, so the texts are localized from the message loop after this method has returned.
    platform::PostMessageW(GetWindow(), MSG_LOCALIZE_WINDOW, 0, 0);
    // A request still unanswered when the last window closed would otherwise keep SendRequest from
    // sending for this one.
    m_pending = false;
    m_rows.clear();
    if (CZnWindowMirror* mirror = GetMirror()) {
        SetTooltipsFromStrings(*mirror, kTemplateId);
        // The longest names ("UDP Receiving Speed") and values (the node's Local ID) whole.
        m_columnWeights = {9, 11};
        ApplyColumnWeights(*mirror, kList, m_columnWeights);
    }
    platform::SetTimer(GetWindow(), kRefreshTimer, kRefreshMs);
    SendRequest();
    CaptureLayout();
}

void CZnDialogStatistics::SendRequest() {
    // Read once, so the thread checked against 0 is the one the body is stored for and posted to.
    const uint32_t helper = GetSummaryThread();
    if (m_pending || helper == 0 || !IsOpen())
        return;
    auto* body = new CZnParamMessageWithStringList;
    body->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(GetWindow()));
    CZnMessageObjectTable& table = GetMessageObjectTable();
    const int32_t handle = table.StoreFor(body, UINT(MSG_FORMAT_SUMMARY_REQUEST), helper);
    if (handle == 0) {
        DeleteParkedMessage(body);
        return;
    }
    // When the post fails nobody will take the handle, so the body is taken back out and deleted;
    // m_pending stays false and the next tick tries again.
    if (!CZnBaseThread::PostToThreadId(helper, UINT(MSG_FORMAT_SUMMARY_REQUEST), WPARAM(handle), 0)) {
        DeleteParkedMessage(table.Take(handle));
        return;
    }
    m_pending = true;
}

void CZnDialogStatistics::OnDisplayInput(const ZnDisplayInput& input) {
    if (input.kind != ZnDisplayInput::Kind::kResize)
        return;
    ApplyLayout(input.rect.width, input.rect.height,
                {{kList, kGrowBothWays}, {kCopyButton, kStayBottomRight}, {kCloseButton, kStayBottomRight}});
    if (CZnWindowMirror* mirror = GetMirror())
        ApplyColumnWeights(*mirror, kList, m_columnWeights);
}

bool CZnDialogStatistics::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    result = 0;
    switch (message) {
    case MSG_LOCALIZE_WINDOW:
        if (CZnWindowMirror* mirror = GetMirror())
            m_localization.LocalizeWindow(*mirror, u"Statistics");
        return true;
    case platform::WM_TIMER:
        if (wParam == kRefreshTimer)
            SendRequest();
        return true;
    case MSG_FORMAT_SUMMARY_RESPONSE: OnFormatSummaryResponse(wParam); return true;
    case platform::WM_COMMAND:
        if (platform::LOWORD(wParam) != kCopyButton)
            return false;
        CopySelection();
        return true;
    default: return false;
    }
}

void CZnDialogStatistics::OnFormatSummaryResponse(WPARAM wParam) {
    // Owned here from now on, so the early return below deletes the body too.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    // Cleared before the answer is checked: a failed one leaves the old rows in place but must not
    // block the next request.
    m_pending = false;
    auto* answer = dynamic_cast<CZnParamMessageWithStringList*>(body.get());
    if (!answer || answer->GetParamUInt(PARAM_RESULT_CODE) != 0)
        return;
    std::vector<std::vector<std::u16string>> rows;
    for (auto* node = answer->GetLines().GetHead(); node; node = node->next)
        rows.push_back(SplitSummaryLine(node->value));
    m_rows = std::move(rows);
    if (CZnWindowMirror* mirror = GetMirror())
        mirror->SetRows(kList, m_rows);  // sent only when a cell changed
}

void CZnDialogStatistics::CopySelection() {
    const CZnWindowMirror* mirror = GetMirror();
    if (!mirror || m_rows.empty())
        return;
    // The selected rows, or every row when none is selected.
    std::vector<bool> selected(m_rows.size(), false);
    bool any = false;
    // Row numbers outside m_rows are ignored: with 3 rows, a selection of 1 and 7 copies row 1
    // alone, while 7 alone counts as no selection and copies all 3.
    for (const int32_t row : mirror->GetSelection(kList))
        if (row >= 0 && size_t(row) < selected.size())
            any = selected[size_t(row)] = true;
    if (!any)
        selected.assign(m_rows.size(), true);
    const std::vector<std::u16string> headers = SplitKeepingEmpty(mirror->GetText(kList), u'\t');
    SetClipboardText(CopyListAsText(headers, m_rows, selected));
}
