/*
 * Runs keyword searches through the Kad module and shows the merged answers in a sortable list. A
 * search empties the old results, makes a session for each keyword and posts a request carrying
 * that session's object index as its cookie. Reports return as window messages, are matched to a
 * session by the cookie, and go first into the file group and then into the rows that fill the
 * list. The window made here only receives messages; the mirror holds the visible controls and
 * exists from SetUp until WM_DESTROY, so code touching controls tests for it first. The group, the
 * index map and the rows are emptied together, because the map points into the group.
 */
#include "ui/ZnDialogSearch.h"
#include "platform/Utf.h"

#include "core/ZnAppProfile.h"
#include "core/ZnCaseFolding.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSecondsSince2000.h"
#include "core/ZnStringUtils.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadNetworkHealth.h"
#include "kad/ZnParamMessageWithKeyword.h"
#include "kad/ZnSearchKeywords.h"
#include "platform/Window.h"
#include "platform/WindowObject.h"
#include "ui/ZnCellPainter.h"
#include "ui/ZnChineseVariants.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnListHelpers.h"
#include "ui/ZnModal.h"
#include "ui/ZnModuleRequests.h"
#include "ui/ZnUserFileSearchSesionGroup.h"

#include <algorithm>

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr const char16_t* kClassName = u"ZnSearchDialog";
constexpr int32_t kStringClearHistory = 10408;
constexpr int32_t kStringHotChannels = 10409;
// The status line: searching, nothing found (connected or not), how many found.
constexpr int32_t kStringSearching = 10121;
constexpr int32_t kStringNothingFound = 10122;
constexpr int32_t kStringNothingFoundOffline = 10123;
constexpr int32_t kStringFound = 10124;
constexpr std::u16string_view kTopList = u"list:top100";
constexpr std::u16string_view kListPrefix = u"list:";
// The state in a progress report that ends its session; a progress of 100 alone does not.
constexpr uint32_t kStateFinalizeFinished = 10;

// Anchor rules of the controls (see CZnWindowLayout).
constexpr uint32_t kGrowBoth = 0x2121;
constexpr uint32_t kBottomLeft = 0x2211;
constexpr uint32_t kBottomRight = 0x2222;
constexpr uint32_t kTopGrow = 0x1121;
constexpr uint32_t kTopRight = 0x1122;
constexpr uint32_t kTopToMiddle = 0x1141;
constexpr uint32_t kTopFromMiddle = 0x1124;
constexpr uint32_t kBottomGrow = 0x2221;
// Passed to the layout as the left gap of the progress bar, which keeps it off the keyword box.
constexpr int32_t kProgressGap = 8;

// The right and bottom edges lie just past the rectangle: x 10 with width 50 gives left 10 and
// right 60. RectOf reverses this.
ZnEdges EdgesOf(const ZnRect& rect) { return {rect.x, rect.y, rect.x + rect.width, rect.y + rect.height}; }
ZnRect RectOf(const ZnEdges& edges) {
    return {edges.left, edges.top, edges.right - edges.left, edges.bottom - edges.top};
}
// Drops the window's position, so the layout depends on its size alone and control places count
// from the corner 0, 0.
ZnEdges ClientEdges(const ZnRect& window) { return {0, 0, window.width, window.height}; }

// Also strips U+3000, the full-width space of East Asian text. A text of nothing but spaces comes
// out empty, which StartSearch takes as a request for the top list.
std::u16string Trim(std::u16string_view text) {
    const auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::u16string(text);
}

// Whether the node knows another: without one, no search can find anything.
bool IsNetworkConnected() {
    // The guard holds the read lock until the return, so the network state is read under it.
    const ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForReading();
    return IsKadHealthLevelConnected(profile.GetNetworkState());
}

} // namespace

// Makes no window and starts no search; the initial text only waits in m_searchText until SetUp
// puts it in the keyword box and the caption.
CZnDialogSearch::CZnDialogSearch(std::u16string initialText)
    : m_searchText(std::move(initialText)),
      m_results(std::make_unique<CZnKadFileGroup>()),
      m_sessions(std::make_unique<CZnUserFileSearchSesionGroup>()),
      m_history(GetAppProfile()) {}

// The window goes first, while the members that Handle uses on WM_DESTROY still exist.
CZnDialogSearch::~CZnDialogSearch() {
    Destroy();
    m_resultsByIndex.clear();
}

bool CZnDialogSearch::Create() {
    // The class is registered once, at the first call, and the outcome is kept: if it failed,
    // later calls return false too. A dialog whose window is already open also gets false, and
    // keeps that window.
    static const bool registered = RegisterWindowClass(kClassName, &CZnDialogSearch::Proc);
    if (!registered || IsOpen())
        return false;
    // Handing over `this` at creation is what lets Proc find the object behind the window.
    m_hwnd = platform::CreateWindowExW(0, kClassName, u"", 0, 0, this);
    if (!m_hwnd)
        return false;
    SetWindow(m_hwnd);
    SetUp();
    return true;
}

// The handle alone is not enough: WM_DESTROY does not clear m_hwnd, so a window destroyed by
// another route leaves an old value here.
bool CZnDialogSearch::IsOpen() const { return m_hwnd && platform::IsWindow(m_hwnd); }

void CZnDialogSearch::BringForward() {
    if (m_mirror)
        m_mirror->Show(true);
}

void CZnDialogSearch::Destroy() {
    if (IsOpen())
        platform::DestroyWindow(m_hwnd);
    m_hwnd = 0;
}

// Builds the visible dialog in an order that matters: the history is loaded before the keyword box
// is filled from it, and the mirror exists before any control is touched. Without a template or a
// display backend it stops early and the window stays without a mirror.
void CZnDialogSearch::SetUp() {
    RegisterWithMessageLoop();
    m_history.Load();
    std::optional<ZnDialogTemplate> layout = LoadDialogTemplate("Search");
    CZnDisplayBackend* display = GetDisplayBackend();
    if (!layout) {
        ZN_DEBUG_FLAG("search dialog template missing from the resources");
        return;
    }
    if (!display)
        return;
    // Kept apart from the shown title, because UpdateCaption puts the searched text in front of
    // it.
    m_baseCaption = layout->title;
    std::vector<std::pair<int32_t, ZnEdges>> controls;
    for (const ZnControlSpec& control : layout->controls)
        controls.emplace_back(control.id, EdgesOf(control.rect));
    // The layout records the template's places now, since the control list is moved into the
    // mirror just below.
    m_layout.Capture(ClientEdges(layout->rect), controls);
    m_mirror = std::make_unique<CZnWindowMirror>(*display, m_hwnd);
    m_mirror->Create(m_baseCaption, layout->rect, std::move(layout->controls));
    // The status beside the buttons has the room its longest text needs at the
    // template's width and no less: the dialog is not made narrower than that.
    m_mirror->SetMinimumSize(layout->rect.width, layout->rect.height / 2);
    // The columns' first widths are their weights when the list is resized.
    m_mirror->SetColumnWidths(kResultList, {200, 50, 60, 60, 60, 120, 60, 60, 60});
    m_columnWeights = CaptureColumnWeights(*m_mirror, kResultList);
    m_mirror->SetHeaderSortMark(kResultList, m_sortColumn, m_sortFlag != 0);
    m_mirror->SetColumnPainter(kResultList, kSearchColumnQuality, int32_t(ZnCellPainter::kQualityGauge));
    m_mirror->SetColumnPainter(kResultList, kSearchColumnAudience, int32_t(ZnCellPainter::kAudienceGauge));
    m_mirror->ShowControl(kProgressBar, false);
    UpdateButtons();  // nothing listed yet
    RefillKeywordBox();
    m_mirror->SetText(kKeywordBox, m_searchText);
    UpdateCaption();
    m_mirror->Show(true);
    m_localization.Reset();
    // Posted rather than called, so OnLocalize runs from the message loop once this setup is done.
    platform::PostMessageW(m_hwnd, MSG_LOCALIZE_WINDOW, 0, 0);
    SetTooltipsFromStrings(*m_mirror, kTemplateId);
}

void CZnDialogSearch::OnLocalize() {
    if (!m_mirror)
        return;
    // The title shows the base caption while the controls are recorded, so the
    // language file's caption replaces that and not a search text.
    m_mirror->SetText(0, m_baseCaption);
    m_localization.LocalizeWindow(*m_mirror, u"Search");
    // Reads back the title as the language file left it. For a search for "jazz" under the base
    // caption "Search", the title is first set to "Search", then translated, stored here, and
    // given "jazz - " in front again by UpdateCaption.
    m_baseCaption = m_mirror->GetText(0);
    UpdateCaption();
}

LRESULT CZnDialogSearch::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnDialogSearch>(hwnd, message, lParam);
    // Answering 0 lets the creation go on; -1 would cancel it.
    if (message == platform::WM_CREATE)
        return 0;
    if (!self)
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT CZnDialogSearch::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Closing from the frame takes the same path as the Close button. Returning 0 keeps the
    // default handler from destroying the window before the owner thread does.
    case platform::WM_CLOSE: OnCommand(kCloseButton); return 0;
    // The second parameter carries the held modifier keys here, not a control's handle as in an
    // ordinary WM_COMMAND.
    case platform::WM_COMMAND: OnCommand(int32_t(platform::LOWORD(wParam)), uint32_t(lParam)); return 0;
    case MSG_LOCALIZE_WINDOW: OnLocalize(); return 0;
    case MSG_DISPLAY_INPUT:
        if (auto input = TakeDisplayInput(wParam))
            OnInput(input->input);
        return 0;
    case MSG_REPORT_SEARCH_FILE_RESULT_REQUEST:
    case MSG_REPORT_SEARCH_FILE_PROGRESS_REQUEST:
    case MSG_OPEN_FILE_LIST_RESPONSE: {
        // The message carries only a number; Take hands over the body stored under it. The pointer
        // lives outside the call below and frees the body when this case is left, whichever
        // handler ran.
        std::unique_ptr<CZnParamMessage> body;
        CZnBaseThread::SafeCall([&] {
            body.reset(GetMessageObjectTable().Take(int32_t(wParam)));
            if (message == MSG_REPORT_SEARCH_FILE_RESULT_REQUEST)
                OnReportSearchFileResultRequest(*body);
            else if (message == MSG_REPORT_SEARCH_FILE_PROGRESS_REQUEST)
                OnReportSearchFileProgressRequest(*body);
            else
                OnOpenFileListResponse(*body);
        });
        return 0;
    }
    case platform::WM_DESTROY:
        UnregisterFromMessageLoop();
        // From here on the methods that touch controls find no mirror and return early.
        m_mirror.reset();  // the display's window goes with it
        return 0;
    default: return platform::DefWindowProcW(m_hwnd, message, wParam, lParam);
    }
}

void CZnDialogSearch::OnCommand(int32_t id, uint32_t modifiers) {
    switch (id) {
    case kSearchButton: StartSearch(); break;
    case kOpenButton:
    case kAddButton:
    // The id travels with the request and comes back in the answer, where it decides between
    // playing the channels and only adding them.
    case kAddAllButton: SendOpenFileList(id, modifiers); break;
    case kCloseButton:
        // The owner thread destroys the window and the object; a dialog that no
        // thread owns closes its window itself.
        if (!PostDestroyRequest())
            Destroy();
        break;
    default: break;
    }
}

void CZnDialogSearch::OnInput(const ZnDisplayInput& input) {
    if (!m_mirror)
        return;
    // The mirror takes the input in first, so that the selection, text or size read from it below
    // already reflects it.
    m_mirror->NoteInput(input);
    using Kind = ZnDisplayInput::Kind;
    switch (input.kind) {
    case Kind::kComboChoice:
        // The last entry of the box is the command that clears the history, not a keyword: in a
        // box of 5 entries it is value 4. The box is emptied and refilled afterwards, so the
        // command's label does not stay as a text to search for.
        if (input.control == kKeywordBox && input.value >= 0 &&
            size_t(input.value) + 1 == m_mirror->GetItems(kKeywordBox).size()) {
            m_history.Clear();
            m_mirror->SetText(kKeywordBox, u"");
            RefillKeywordBox();
        }
        break;
    case Kind::kEnter:
        if (input.control == kKeywordBox) {
            // StartSearch returns silently while a search runs, so the user is told here instead.
            if (m_searching)
                ShowWarning(u"Searching is in process.", false);
            else
                StartSearch();
        } else if (input.control == kResultList) {
            // Enter in the list acts as the Open button, with the modifiers passed on so that
            // Shift still asks for a new player.
            SendOpenFileList(kOpenButton, input.modifiers);
        }
        break;
    case Kind::kDoubleClick:
        if (input.control == kResultList && input.value >= 0 && size_t(input.value) < m_rows.size()) {
            const size_t row = size_t(input.value);
            // A double click acts on its row, as the list selects it first.
            m_mirror->NoteInput(ZnDisplayInput{Kind::kSelection, kResultList, {}, 0, {int32_t(row)}, {}});
            SendOpenFileList(kResultList, input.modifiers);
        }
        break;
    case Kind::kHeaderClick:
        if (input.control == kResultList)
            ClickHeader(input.value);
        break;
    case Kind::kResize: Layout(); break;
    default: break;
    }
}

void CZnDialogSearch::RefillKeywordBox() {
    if (!m_mirror)
        return;
    // Builds the whole list anew, so it has to be called after each change to the history. The two
    // command labels are looked up at that moment.
    m_mirror->SetItems(kKeywordBox, m_history.KeywordBoxItems(GetLocalizedString(kStringHotChannels),
                                                              GetLocalizedString(kStringClearHistory)));
}

// A search for "jazz" shows as "jazz - " and the base caption; with no searched text the base
// caption stands alone.
void CZnDialogSearch::UpdateCaption() {
    if (!m_mirror)
        return;
    // The top list's keyword is the network's, not the user's: its entry's name instead.
    const std::u16string searched =
        m_searchText.starts_with(kListPrefix) ? GetLocalizedString(kStringHotChannels) : m_searchText;
    m_mirror->SetText(0, searched.empty() ? m_baseCaption : searched + u" - " + m_baseCaption);
}

// Reads the keyword box and starts the searches for it. Old results and sessions go before the new
// sessions are made, and the searching state is set before any request is posted, so that the
// check at the end can take it back.
void CZnDialogSearch::StartSearch() {
    if (m_searching || !m_mirror)
        return;
    std::u16string text = Trim(m_mirror->GetText(kKeywordBox));
    const std::u16string hot = GetLocalizedString(kStringHotChannels);
    // An empty box and the top list's label in any letter case both mean the top list, which is
    // then searched by its network keyword.
    const bool top = text.empty() || ZnEqualsNoCase(text, hot);
    // Neither the top list nor a preset entry is recorded, so the history holds only what the user
    // searched for.
    if (!top && !m_history.IsPreset(text)) {
        m_history.NoteSearched(text);
        RefillKeywordBox();
        m_history.Save();
    }
    if (top)
        text = std::u16string(kTopList);
    m_searchText = text;
    // Kept for SendOpenFileList, which stamps it on the results it sends.
    m_startSince2000 = GetSecondsSince2000();
    ClearResults();
    // With the old sessions gone their cookies match nothing, so late reports of the previous
    // search are dropped and do not mix with the new results.
    m_sessions->DeleteAllChildren();
    SetSearching(true);
    // A text in one Chinese script is also searched in the other.
    const std::u16string simplified = FoldChineseVariants(text, ZnChineseFold::kToSimplified);
    const std::u16string traditional = FoldChineseVariants(text, ZnChineseFold::kToTraditional);
    SearchText(text);
    // The comparisons keep a text from being searched twice. "jazz" folds to itself both ways and
    // is searched once; a wholly simplified text adds only its traditional form; a text mixing
    // both scripts can lead to three searches.
    if (simplified != text)
        SearchText(simplified);
    if (traditional != text && traditional != simplified)
        SearchText(traditional);
    // A session whose request could not be posted is already finished. If that holds for them all,
    // no report will come to end the search, so it ends here.
    if (m_sessions->AllFinished())
        SetSearching(false);
}

void CZnDialogSearch::SearchText(const std::u16string& text) {
    if (!GetRunningModule(CZnGlobalModuleThread::kKadNet)) {
        ZN_DEBUG_FLAG("search without the Kad module");
        return;
    }
    ZnStringList keywords;
    // A list keyword is a fixed name and goes out unsplit, as it stands. Other text is lowered
    // first, so "Jazz" and "jazz" lead to the same keyword ids.
    if (text.starts_with(kListPrefix))
        keywords.AddTail(text);
    else
        SplitSearchKeywordsToList(keywords, ZnToLower(text), SPLIT_CJK_PIECES | SPLIT_KEEP_WHOLE);
    for (auto* node = keywords.GetHead(); node; node = node->next) {
        UINT128 keywordId;
        // A keyword without an id gets no session, so it cannot hold up the end of the search.
        if (!ComputeKeywordId(keywordId, node->value))
            continue;
        auto* session = new CZnUserFileSearchSession;
        session->state = CZnUserFileSearchSession::kSearching;
        // The group takes the session over; DeleteAllChildren frees it when the next search
        // starts.
        m_sessions->AddChild(session);
        auto request = std::make_unique<CZnParamMessage>();
        request->SetParamUInt128(PARAM_KEYWORD_ID, keywordId);
        request->SetParamString(PARAM_KEYWORD, node->value);
        // The whole text goes along with each of its keywords, not just the piece this request
        // looks up.
        request->SetParamString(PARAM_SEARCH_TEXT, text);
        request->SetParamUInt(PARAM_SEARCH_FLAGS, kSearchFlags);
        SetReplyWindow(*request, m_hwnd);
        // The reports bring this number back, and FindByCookie finds the session by it.
        request->SetParamUInt(PARAM_COOKIE, session->GetObjectIndex());
        if (!PostModuleRequest(CZnGlobalModuleThread::kKadNet, MSG_SEARCH_FILE_REQUEST, std::move(request)))
            session->state = CZnUserFileSearchSession::kFinished;  // nothing will report on it
    }
}

void CZnDialogSearch::ClearResults() {
    m_rows.clear();
    // The map holds plain pointers into m_results, so it is emptied before the files are removed.
    m_resultsByIndex.clear();
    m_results->RemoveAllFiles();
    m_resultCount = 0;
    if (m_mirror) {
        m_mirror->SetRows(kResultList, {});
        // The mirror is also told that nothing is selected, or old row numbers could be applied to
        // the next results.
        m_mirror->NoteInput(ZnDisplayInput{ZnDisplayInput::Kind::kSelection, kResultList, {}, 0, {}, {}});
        UpdateButtons();
    }
}

void CZnDialogSearch::SetSearching(bool searching) {
    // Set before the calls below, because the layout, the progress and the status all depend on
    // it.
    m_searching = searching;
    Layout();
    UpdateCaption();
    UpdateProgress();
    UpdateStatus();
}

// Counts rows, not reports: a channel found by two keywords is merged into one row and counts
// once. The network state matters only when nothing was found, to tell an empty answer from a
// missing connection.
void CZnDialogSearch::UpdateStatus() {
    if (!m_mirror)
        return;
    std::u16string status;
    if (m_searching)
        status = GetLocalizedString(kStringSearching);
    else if (m_rows.empty())
        status = GetLocalizedString(IsNetworkConnected() ? kStringNothingFound : kStringNothingFoundOffline);
    else
        status = FormatPlaceholders(GetLocalizedString(kStringFound), FormatDecimal(int32_t(m_rows.size())));
    m_mirror->SetText(kStatusText, status);
}

void CZnDialogSearch::UpdateProgress() {
    if (!m_mirror)
        return;
    // The bar shows the average over the sessions of all keywords, and drops to 0 when no search
    // runs.
    m_mirror->SetValue(kProgressBar, m_searching ? m_sessions->AverageProgress() : 0);
}

void CZnDialogSearch::Layout() {
    if (!m_mirror)
        return;
    // Control 0 is the dialog window itself. The layout needs its present size before controls are
    // anchored, and Apply then gives their new places.
    m_layout.Refresh(ClientEdges(m_mirror->GetPlace(0)));
    m_layout.AnchorControl(kResultList, kGrowBoth);
    for (int32_t button : {kOpenButton, kAddButton, kAddAllButton})
        m_layout.AnchorControl(button, kBottomLeft);
    m_layout.AnchorControl(kCloseButton, kBottomRight);
    m_layout.AnchorControl(kStatusText, kBottomGrow);
    // While a search runs, the progress bar takes the place beside a shortened keyword box and the
    // Search button is hidden; otherwise the box stretches to the button.
    if (m_searching) {
        const ZnEdges gap{kProgressGap, 0, 0, 0};
        m_layout.AnchorControl(kKeywordBox, kTopToMiddle);
        m_layout.AnchorControl(kProgressBar, kTopFromMiddle, &gap);
    } else {
        m_layout.AnchorControl(kKeywordBox, kTopGrow);
        m_layout.AnchorControl(kSearchButton, kTopRight);
    }
    for (const auto& [id, edges] : m_layout.Apply())
        m_mirror->Move(id, RectOf(edges));
    m_mirror->ShowControl(kSearchButton, !m_searching);
    m_mirror->ShowControl(kProgressBar, m_searching);
    // Comes after the moves, since the widths are shared out over the list's new width.
    ApplyColumnWeights(*m_mirror, kResultList, m_columnWeights);
}

void CZnDialogSearch::OnReportSearchFileResultRequest(CZnParamMessage& body) {
    auto* report = dynamic_cast<CZnParamMessageWithKeyword*>(&body);
    // The cookie ties the report to a session of the current search; one from an earlier search
    // finds none and is ignored.
    if (!report || !m_sessions->FindByCookie(body.GetParamUInt(PARAM_COOKIE))) {
        ZN_DEBUG_FLAG("search result for a search this dialog no longer runs");
        return;
    }
    CZnKadFileGroup* files = report->GetKeyword().GetFileGroup(false);
    if (!files)
        return;
    // Collects whether anything visible changed, so the list is sorted and sent once for the whole
    // report. In the loop the merge stands left of the `||`: the other way round, the first change
    // would stop the remaining aliases from being merged.
    bool changed = false;
    for (CZnObject* child = files->GetFirstChild(); child; child = files->GetNextChild(child)) {
        auto* file = DynamicDownCast<CZnKadFile>(child);
        // A file can carry several aliases, and each of them is a result with its own row.
        CZnKadFileAliasGroup* aliases = file ? file->GetAliasGroup(false) : nullptr;
        if (!aliases)
            continue;
        for (CZnObject* item = aliases->GetFirstChild(); item; item = aliases->GetNextChild(item))
            if (auto* alias = DynamicDownCast<CZnKadFileAlias>(item))
                changed = MergeResult(*alias) || changed;
    }
    if (changed)
        SortAndShowRows();
}

bool CZnDialogSearch::MergeResult(const CZnKadFileAlias& reported) {
    // Looks without creating first, so that the limit applies to new aliases only. With 1000 held,
    // another new one is refused, while a fresh report on a held one still updates its row.
    CZnKadFileAlias* alias = m_results->FindOrCreateFileAliasOf(reported, false);
    if (!alias) {
        if (m_resultCount >= kMaxResults)
            return false;
        alias = m_results->FindOrCreateFileAliasOf(reported, true);
        if (!alias)
            return false;
        ++m_resultCount;
    }
    // The attributes are added to the held alias, and the row is made from that, so it does not
    // rest on the latest report alone.
    for (CZnKadFileSubAttribute* sub = reported.GetFirstSubAttribute(); sub; sub = reported.GetNextSubAttribute(sub))
        alias->AddSubAttribute(sub->attributeIndex, sub->level, sub->locale, sub->age, sub->timeToLive, sub->value);
    const uint32_t index = alias->AllocateObjectIndex();
    // Index 0 counts as no index; such an alias gets no row. Other indexes key the map and
    // identify the row, so an alias has to keep its own across reports.
    if (index == 0)
        return false;
    m_resultsByIndex[index] = alias;
    ZnSearchResultRow row = MakeSearchResultRow(*alias, index);
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& held) { return held.index == index; });
    if (it == m_rows.end()) {
        if (m_rows.size() >= kMaxResults)
            return false;
        m_rows.push_back(std::move(row));
        return true;
    }
    // Compared before the row is overwritten. A report that alters neither the cells nor the icon
    // returns false and causes no new sort.
    const bool changed = it->cells != row.cells || it->icon != row.icon;
    *it = std::move(row);
    return changed;
}

void CZnDialogSearch::SortAndShowRows() {
    // The selection follows its rows through the new order.
    std::vector<uint32_t> selected;
    if (m_mirror)
        for (int32_t row : m_mirror->GetSelection(kResultList))
            if (size_t(row) < m_rows.size())
                selected.push_back(m_rows[size_t(row)].index);
    // Stable, so rows that compare equal keep their order and do not jump about as reports come
    // in.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const ZnSearchResultRow& a, const ZnSearchResultRow& b) {
        return CompareSearchResultRows(a, b, m_sortColumn, m_sortFlag) < 0;
    });
    if (!m_mirror)
        return;
    std::vector<std::vector<std::u16string>> cells;
    std::vector<int32_t> selection;
    // List row i is m_rows[i], which the selection lookups rely on. A selected row 2 with index 57
    // that sorts to the top becomes selection 0.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Copied, not moved: MergeResult compares the kept cells with those of the next report.
        cells.push_back(m_rows[i].cells);
        if (std::find(selected.begin(), selected.end(), m_rows[i].index) != selected.end())
            selection.push_back(int32_t(i));
    }
    // The buttons are offered before the rows they act on show.
    UpdateButtons();
    m_mirror->SetRows(kResultList, std::move(cells));
    m_mirror->NoteInput(ZnDisplayInput{ZnDisplayInput::Kind::kSelection, kResultList, {}, 0, selection, {}});
}

void CZnDialogSearch::UpdateButtons() {
    if (!m_mirror)
        return;
    for (int32_t button : {kOpenButton, kAddButton, kAddAllButton})
        m_mirror->EnableControl(button, !m_rows.empty());
}

// A click on the current sort column flips the flag; a new column starts at 0 for the two gauges
// and at 1 otherwise. From the initial audience column with 0, a click on it gives 1, one on a
// column without a gauge gives 1, and going back to audience gives 0.
void CZnDialogSearch::ClickHeader(int32_t column) {
    if (column < 0 || column >= kSearchColumnCount)
        return;
    if (column == m_sortColumn) {
        m_sortFlag = m_sortFlag ? 0 : 1;
    } else {
        m_sortColumn = column;
        m_sortFlag = column == kSearchColumnQuality || column == kSearchColumnAudience ? 0 : 1;
    }
    if (m_mirror)
        m_mirror->SetHeaderSortMark(kResultList, m_sortColumn, m_sortFlag != 0);
    SortAndShowRows();
}

void CZnDialogSearch::OnReportSearchFileProgressRequest(const CZnParamMessage& body) {
    CZnUserFileSearchSession* session = m_sessions->FindByCookie(body.GetParamUInt(PARAM_COOKIE));
    if (!session) {
        ZN_DEBUG_FLAG("search progress for a search this dialog no longer runs");
        return;
    }
    // Limited while still unsigned, so an oversized value such as 0xFFFFFFFF becomes 100 and not a
    // negative number.
    session->progress = int32_t(std::min<uint32_t>(body.GetParamUInt(PARAM_SEARCH_PROGRESS), 100));
    if (body.GetParamUInt(PARAM_SEARCH_STATE) == kStateFinalizeFinished) {
        session->state = CZnUserFileSearchSession::kFinished;
        // The search ends only when its last session does. The second test keeps a repeated final
        // report from ending it again.
        if (m_sessions->AllFinished() && m_searching)
            SetSearching(false);
    }
    UpdateProgress();
}

void CZnDialogSearch::ShowWarning(const std::u16string& text, bool emptyCaption) {
    if (!emptyCaption) {
        ShowWarningMessage(text, m_hwnd);
        return;
    }
    // This box is built by hand and sets no title, unlike the one ShowWarningMessage shows.
    ZnModalRequest request;
    request.kind = ZnModalRequest::Kind::kMessageBox;
    request.icon = ZnModalRequest::Icon::kWarning;
    request.owner = m_hwnd;
    request.text = text;
    RunModal(request);
}
