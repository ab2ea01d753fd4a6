/*
 * Runs the view's window: its messages, its layout, the refresh cycle and the exchange with the
 * display. The refresh timer leads to OnRefreshWindowNotify, which posts a list request naming
 * this window; the answer goes through the merge and genre steps, and Publish then hands the
 * result to m_mirror. User input comes back as MSG_DISPLAY_INPUT and ends in OnInput, which
 * changes the selection or filter or calls OnCommand. m_mirror exists only between InitDialog and
 * WM_DESTROY, and only when both a display and the dialog template were found, so code that uses
 * it has to test it first.
 */
#include "ui/ZnVelmoraView.h"

#include "core/ZnBaseThread.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithList.h"
#include "platform/Timer.h"
#include "platform/Window.h"
#include "platform/WindowObject.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnDisplayBackend.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnListHelpers.h"
#include "ui/ZnWindowLayout.h"
#include "ui/ZnWindowMirror.h"
#include "ui/ZnVelmoraViewModules.h"

#include <algorithm>


using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr const char16_t* kClassName = u"ZnVelmoraView";
constexpr const char* kTemplateName = "ChannelManager";
constexpr const char16_t* kLocalizationName = u"ChannelManager";
constexpr int32_t kStringGenreFilterTip = 10094;
constexpr int32_t kStringTextFilterTip = 10095;
constexpr int32_t kStringNothingMatches = 10096;
// The icons of a row's icon index 0 to 7 (not owned, owned; each unlocked and
// locked; first with a good signal, then without).
constexpr std::array<int32_t, 8> kRowIcons = {279, 278, 281, 280, 310, 309, 312, 311};
// Starting widths, 640 in total. InitDialog sets them before it captures the column weights that
// OnSize applies from then on.
constexpr std::array<int32_t, kChannelColumnCount> kColumnWidths = {200, 80, 120, 60, 60, 60, 60};

// Anchor rules (ZnWindowLayout): left, right, top, bottom edge.
constexpr uint32_t Anchor(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    // Four bits per edge, lowest first: the list's anchor (0, 2, 0, 2) packs to 0x2020. A rule
    // value above 15 would spill into the next edge.
    return left | right << 4 | top << 8 | bottom << 12;
}
constexpr uint32_t kKeepLeftTop = 0;
constexpr uint32_t kKeepRightBottom = 2;
constexpr uint32_t kHalfChange = 3;

constexpr int32_t kGenreLabel = 1077;
constexpr int32_t kFilterLabel = 1078;
// Below this width the row drops its two labels, so that the boxes keep room of
// their own and the labels never run into each other.
constexpr int32_t kNarrowestRowWithLabels = 360;
constexpr int32_t kRowMargin = 8;
constexpr int32_t kRowGap = 4;

// Only controls listed here are moved by OnSize. The genre label is not among them, so it stays
// where the template put it.
const std::map<int32_t, uint32_t>& LayoutAnchors() {
    static const std::map<int32_t, uint32_t> anchors = {
        {CZnVelmoraView::kGenreCombo, Anchor(kKeepLeftTop, kHalfChange, kKeepLeftTop, kKeepLeftTop)},
        {kFilterLabel, Anchor(kHalfChange, kHalfChange, kKeepLeftTop, kKeepLeftTop)},
        {CZnVelmoraView::kFilterCombo, Anchor(kHalfChange, kKeepRightBottom, kKeepLeftTop, kKeepLeftTop)},
        {CZnVelmoraView::kSearchButton, Anchor(kKeepRightBottom, kKeepRightBottom, kKeepLeftTop, kKeepLeftTop)},
        {CZnVelmoraView::kList, Anchor(kKeepLeftTop, kKeepRightBottom, kKeepLeftTop, kKeepRightBottom)},
        {CZnVelmoraView::kNothingMatchesLabel, Anchor(kKeepLeftTop, kKeepRightBottom, kKeepLeftTop, kKeepLeftTop)},
    };
    return anchors;
}

// Right and bottom are the position plus the size: x 10 with width 100 gives the edges 10 and 110.
// RectOf is the exact inverse.
ZnEdges EdgesOf(const ZnRect& rect) { return {rect.x, rect.y, rect.x + rect.width, rect.y + rect.height}; }
ZnRect RectOf(const ZnEdges& edges) {
    return {edges.left, edges.top, edges.right - edges.left, edges.bottom - edges.top};
}

// Copies the bytes with their explicit length, so zero bytes inside the map survive. A null read
// pointer becomes an empty string and is not passed to std::string.
std::string BufferMapOf(const CZnParamMessage& record) {
    const ZnByteBuffer& map = record.GetParamBinary(PARAM_BUFFER_MAP);
    const uint8_t* bytes = map.GetReadPointer();
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), size_t(map.GetUnreadCount())) : std::string();
}

} // namespace

CZnVelmoraView::CZnVelmoraView() = default;

// Destroy runs here while the members still exist, because the WM_DESTROY handling works on
// m_mirror.
CZnVelmoraView::~CZnVelmoraView() { Destroy(); }

bool CZnVelmoraView::Create(HWND parent, const ZnRect& rect) {
    // Registration happens once for all views, on the first call. Its result is kept, so a failure
    // is not retried.
    static const bool registered = RegisterWindowClass(kClassName, &CZnVelmoraView::Proc);
    if (!registered || IsOpen())
        return false;
    // Parent and rectangle must be stored before the window is made: WM_CREATE arrives inside
    // CreateWindowExW, and InitDialog reads both.
    m_parent = parent;
    m_rect = rect;
    return platform::CreateWindowExW(0, kClassName, u"", 0, parent, this) != 0;
}

// The handle alone is not enough. WM_DESTROY leaves it set, so after the parent has taken the
// window down only IsWindow tells that it is gone.
bool CZnVelmoraView::IsOpen() const { return GetWindow() && platform::IsWindow(GetWindow()); }

void CZnVelmoraView::Destroy() {
    if (IsOpen())
        platform::DestroyWindow(GetWindow());
    SetWindow(0);
}

// Before the window exists this only stores the rectangle, since there is no mirror to move and
// OnSize returns at once.
void CZnVelmoraView::SetRect(const ZnRect& rect) {
    m_rect = rect;
    if (m_mirror)
        m_mirror->Move(0, rect);
    OnSize(rect.width, rect.height);
}

LRESULT CZnVelmoraView::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnVelmoraView>(hwnd, message, lParam);
    if (!self)
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    // The handle has to be in place before Handle runs, since Handle and InitDialog get it from
    // GetWindow.
    if (message == platform::WM_CREATE)
        self->SetWindow(hwnd);
    LRESULT result = 0;
    // Becomes true only once Handle has returned. After a throw the message is answered with 0.
    bool handled = false;
    // A handler that throws (a file record without its required keys) is
    // reported by the guard; the view goes on with its next message.
    CZnBaseThread::SafeCall([&] {
        result = self->Handle(message, wParam, lParam);
        handled = true;
    });
    return handled ? result : 0;
}

LRESULT CZnVelmoraView::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND hwnd = GetWindow();
    switch (message) {
    case platform::WM_CREATE: InitDialog(); return 0;
    case MSG_LOCALIZE_WINDOW:
        if (m_mirror)
            m_localization.LocalizeWindow(*m_mirror, kLocalizationName);
        return 0;
    // Width is in the low 16 bits and height in the high 16: 0x012C0280 means 640 by 300.
    case platform::WM_SIZE: OnSize(int32_t(lParam & 0xFFFF), int32_t((lParam >> 16) & 0xFFFF)); return 0;
    case platform::WM_TIMER:
        // The refresh tick is not forced, so it also passes the check for a hidden frame in
        // OnRefreshWindowNotify. The fast tick drives the delayed filter.
        if (wParam == kTimerRefreshWindow)
            OnRefreshWindowNotify(false);
        else if (wParam == kTimerFastTick)
            ApplyFilter();
        return 0;
    case MSG_REFRESH_WINDOW_NOTIFY: OnRefreshWindowNotify(true); return 0;
    case MSG_LIST_FILE_RESPONSE: OnListFileResponse(wParam); return 0;
    // Each of these answers has its body in the message object table. Take hands over ownership,
    // so the body must be deleted here even though nothing in it is read.
    case MSG_START_FILE_RESPONSE:
    case MSG_STOP_FILE_RESPONSE:
    case MSG_PLAY_FILE_RESPONSE:
    case MSG_DELETE_FILE_RESPONSE:
    case MSG_PAUSE_FILE_RESPONSE:
    case MSG_MODIFY_FILE_RESPONSE:
        // The rows show the outcome at the next refresh.
        delete GetMessageObjectTable().Take(int32_t(wParam));
        return 0;
    case MSG_DISPLAY_INPUT:
        if (std::unique_ptr<CZnParamMessageWithDisplayInput> body = TakeDisplayInput(wParam))
            OnInput(body->input);
        return 0;
    case platform::WM_COMMAND: OnCommand(int32_t(platform::LOWORD(wParam)), uint32_t(lParam)); return 0;
    // Undoes what InitDialog set up. With the mirror gone, a later Publish or OnSize returns
    // without doing anything.
    case platform::WM_DESTROY:
        platform::KillTimer(hwnd, kTimerRefreshWindow);
        platform::KillTimer(hwnd, kTimerFastTick);
        UnregisterFromMessageLoop();
        m_mirror.reset();  // the display's window goes with it
        return 0;
    default: return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void CZnVelmoraView::InitDialog() {
    const HWND hwnd = GetWindow();
    RegisterWithMessageLoop();
    std::optional<ZnDialogTemplate> layout = LoadDialogTemplate(kTemplateName);
    if (!layout)
        ZN_DEBUG_FLAG("channel manager template missing from the resources");
    // Without a display or a template the view still opens, asks for files and merges them; it
    // just has no mirror to show them in.
    if (CZnDisplayBackend* display = GetDisplayBackend(); display && layout) {
        // The template's size, moved to the origin, is the reference against which OnSize computes
        // each control's place.
        m_templateRect = ZnRect{0, 0, layout->rect.width, layout->rect.height};
        m_layoutSnapshot.clear();
        // The places must be copied before Create below, which moves the control list out of the
        // layout.
        for (const ZnControlSpec& control : layout->controls)
            m_layoutSnapshot.emplace_back(control.id, control.rect);
        m_mirror = std::make_unique<CZnWindowMirror>(*display, hwnd);
        m_mirror->SetParent(m_parent);
        m_mirror->Create(layout->title, m_rect, std::move(layout->controls));
        SetTooltipsFromStrings(*m_mirror, kTemplateId);
        // The genre drop list shares its id with the publish dialog's genre field,
        // whose tip is about typing a required genre: the filter's own tips instead.
        m_mirror->SetTooltip(kGenreCombo, GetLocalizedString(kStringGenreFilterTip));
        m_mirror->SetTooltip(kFilterCombo, GetLocalizedString(kStringTextFilterTip));
        // Widths come first, because the next line derives the weights from the columns as they
        // then are.
        m_mirror->SetColumnWidths(kList, std::vector<int32_t>(kColumnWidths.begin(), kColumnWidths.end()));
        m_columnWeights = CaptureColumnWeights(*m_mirror, kList);
        m_mirror->Show(true);
        m_localization.Reset();
    }
    m_sortColumn = kChannelColumnName;
    m_ascending = true;
    if (m_mirror)
        m_mirror->SetHeaderSortMark(kList, m_sortColumn, m_ascending);
    // Prepares the genre state for an empty list, so that Publish below has it before the first
    // answer comes. Selection 0 stands for no genre: m_genreKeys begins with entry 1.
    ProcessFileParamListInfo_RefreshGenre({});
    m_genreSelection = 0;
    // The controls still stand at their template places; this first layout fits them to the
    // rectangle given to Create.
    OnSize(m_rect.width, m_rect.height);
    Publish();
    // For a hidden frame the timer is left off here; SetParentShown starts it when the frame
    // appears.
    if (m_parentShown)
        platform::SetTimer(hwnd, kTimerRefreshWindow, 1000);
    OnRefreshWindowNotify(true);
    // Posted, not called, so that localizing happens in a later turn of the message loop, after
    // WM_CREATE has returned.
    platform::PostMessageW(hwnd, MSG_LOCALIZE_WINDOW, 0, 0);
}

void CZnVelmoraView::OnSize(int32_t width, int32_t height) {
    if (!m_mirror || m_layoutSnapshot.empty())
        return;
    // Every anchored control goes where the template's place gives for this size,
    // whatever size it had before (the mirror sends only what moved).
    const ZnEdges now{0, 0, width, height};
    // Places are computed from the snapshot and not from the current ones, so repeated resizing
    // adds up no rounding errors. Controls without an anchor are skipped.
    for (const auto& [id, rect] : m_layoutSnapshot)
        if (const auto anchor = LayoutAnchors().find(id); anchor != LayoutAnchors().end())
            m_mirror->Move(id, RectOf(AnchorEdges(EdgesOf(m_templateRect), now, EdgesOf(rect), anchor->second)));
    // A width of exactly 360 still shows the labels; 359 hides them.
    const bool labels = width >= kNarrowestRowWithLabels;
    m_mirror->ShowControl(kGenreLabel, labels);
    m_mirror->ShowControl(kFilterLabel, labels);
    if (!labels) {
        // The two boxes share what the Search button leaves, half each.
        ZnRect genre = m_mirror->GetPlace(kGenreCombo);
        // Both places are read after the loop above has moved the boxes, and only x and width are
        // replaced, so the anchored y and height stay.
        ZnRect filter = m_mirror->GetPlace(kFilterCombo);
        // With the Search button at x 220, room is 220 - 4 - 8 = 208: the genre box gets x 8 and
        // width 102, the filter box x 114 and width 102, ending 4 before the button. The lower
        // bound of 8 leaves each box a width of 2 however narrow the view is. An odd pixel goes to
        // the filter box.
        const int32_t room = std::max(m_mirror->GetPlace(kSearchButton).x - kRowGap - kRowMargin, 2 * kRowGap);
        genre.x = kRowMargin;
        genre.width = (room - kRowGap) / 2;
        filter.x = genre.x + genre.width + kRowGap;
        filter.width = room - genre.width - kRowGap;
        m_mirror->Move(kGenreCombo, genre);
        m_mirror->Move(kFilterCombo, filter);
    }
    // Done at the end of each layout, when the list already has its new width.
    ApplyColumnWeights(*m_mirror, kList, m_columnWeights);
}

void CZnVelmoraView::SetParentShown(bool shown) {
    if (shown == m_parentShown)
        return;
    // Remembered even when there is no window yet, because InitDialog reads it to decide about the
    // timer.
    m_parentShown = shown;
    const HWND hwnd = GetWindow();
    if (!hwnd || !platform::IsWindow(hwnd))
        return;
    if (!shown) {
        platform::KillTimer(hwnd, kTimerRefreshWindow);
        return;
    }
    platform::SetTimer(hwnd, kTimerRefreshWindow, 1000);
    OnRefreshWindowNotify(true);
}

// Asks only while the transceiver is in its running state, forced or not. The answer arrives later
// as MSG_LIST_FILE_RESPONSE.
void CZnVelmoraView::OnRefreshWindowNotify(bool force) {
    CZnBaseModuleThread* transceiver = ViewModule(CZnGlobalModuleThread::kFileTransceiver);
    if (!transceiver || transceiver->GetState() != CZnBaseModuleThread::kRunning)
        return;
    // A view whose parent is missing or no longer a window does not count as hidden.
    if (!force && m_parent && platform::IsWindow(m_parent) && !m_parentShown)
        return;
    auto request = std::make_unique<CZnParamMessageWithList>();
    // Tells the transceiver which window gets the answer.
    request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(GetWindow()));
    CZnCustomThread::PostParamMessage(transceiver, MSG_LIST_FILE_REQUEST, request.release());
}

void CZnVelmoraView::OnListFileResponse(WPARAM wParam) {
    // Owned before the type check, so a body of another type is freed as well.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    const auto* response = dynamic_cast<const CZnParamMessageWithList*>(body.get());
    if (!response)
        return;
    // These pointers lead into the response's list and are valid only while body lives, which is
    // until this method returns.
    std::vector<const CZnParamMessage*> files;
    for (const auto* node = response->GetList().GetHead(); node; node = node->next)
        files.push_back(&node->value);
    // Rows first, then genres, and Publish last, since it sends what both steps have left in the
    // members.
    ProcessFileParamListInfo(files);
    ProcessFileParamListInfo_RefreshGenre(files);
    Publish();
}

// --- what the display shows ---

std::u16string CZnVelmoraView::DisplayCell(const Row& row, const CZnParamMessage& record, int32_t column) {
    const std::u16string& text = row.texts[size_t(column)];
    // A channel that does not run has no signal and no audience now: the values of
    // its last run would read as current.
    const bool running = record.GetParamUInt(PARAM_FILE_STATE) == kChannelStateRunning;
    if (!running && (column == kChannelColumnQuality || column == kChannelColumnAudience))
        return {};
    ZnPaintedCell cell;
    // The presence of the map and of the fill percentage is passed beside their values, so that a
    // missing value can be told from an empty map or a fill of 0.
    if (column == kChannelColumnProgress)
        cell = ProgressCell(record.GetParamUInt(PARAM_FILE_STATE) == kChannelStateRunning,
                            record.HasParam(PARAM_BUFFER_MAP), BufferMapOf(record),
                            record.HasParam(PARAM_BUFFER_FILL_PERCENT), record.GetParamUInt(PARAM_BUFFER_FILL_PERCENT));
    else if (column == kChannelColumnQuality)
        cell = LevelCell(ZnPaintedCell::Kind::kQuality, text);
    else if (column == kChannelColumnAudience)
        cell = LevelCell(ZnPaintedCell::Kind::kAudience, text);
    // A column that is not painted, such as the name, leaves the kind at kNone and goes out as
    // plain text.
    return cell.kind == ZnPaintedCell::Kind::kNone ? text : EncodePaintedCell(cell);
}

void CZnVelmoraView::Publish() {
    if (!m_mirror)
        return;
    // Rows are sent only when the flag says they differ. Code that changes m_rows has to set it,
    // or the display keeps the old list. Selection and genre entries go out on each call.
    if (m_rowsChanged) {
        // The whole list in one command: the display applies the newest contents
        // once per turn however often they come.
        std::vector<std::vector<std::u16string>> rows;
        std::vector<uint32_t> itemData;
        std::vector<int32_t> icons;
        rows.reserve(m_rows.size());
        itemData.reserve(m_rows.size());
        icons.reserve(m_rows.size());
        for (const Row& row : m_rows) {
            rows.emplace_back(row.shown.begin(), row.shown.end());
            itemData.push_back(row.fileNumber);
            // An index outside the table gives icon 0: -1, the value of a new row, gives 0, while
            // 4 gives 310.
            icons.push_back(row.icon >= 0 && size_t(row.icon) < kRowIcons.size() ? kRowIcons[size_t(row.icon)] : 0);
        }
        m_mirror->SetListRows(kList, std::move(rows), std::move(itemData), std::move(icons));
        m_rowsChanged = false;
    }
    m_mirror->SetSelectedItems(kList, GetSelectedFileNumbers());
    // Entries go before the value, since the value is an index into them.
    m_mirror->SetItems(kGenreCombo, {m_genreEntries.begin(), m_genreEntries.end()});
    m_mirror->SetValue(kGenreCombo, m_genreSelection);
    // An empty list while channels are there: the filter hides them all.
    const bool nothingMatches = m_rows.empty() && !m_records.empty();
    if (nothingMatches)
        m_mirror->SetText(kNothingMatchesLabel, GetLocalizedString(kStringNothingMatches));
    // Sent in both cases, so that the label disappears again once a row is there.
    m_mirror->ShowControl(kNothingMatchesLabel, nothingMatches);
}

// --- input ---

void CZnVelmoraView::OnInput(const ZnDisplayInput& input) {
    using Kind = ZnDisplayInput::Kind;
    if (m_mirror)
        m_mirror->NoteInput(input);
    switch (input.kind) {
    case Kind::kSelection:
        if (input.control != kList)
            return;
        // The input carries the complete selection, so the old set is replaced and not added to.
        m_selected = std::set<uint32_t>(input.items.begin(), input.items.end());
        if (m_mirror)
            m_mirror->NoteSelectedItems(kList, GetSelectedFileNumbers());
        return;
    // Sends the plain open command even with Shift held; OpenSelectedFiles finds Shift in the
    // modifiers and asks for a new player itself.
    case Kind::kDoubleClick:
        if (input.control == kList)
            OnCommand(kCmdOpenPlayer, input.modifiers);
        return;
    case Kind::kEnter:
        if (input.control == kList)
            OnCommand(input.modifiers & kInputShift ? kCmdOpenNewPlayer : kCmdOpenPlayer, input.modifiers);
        return;
    case Kind::kHeaderClick:
        if (input.control == kList)
            OnHeaderItemClick(input.value);
        return;
    case Kind::kContextMenu:
        if (input.control == kList)
            OnContextMenu(input.rect.x, input.rect.y);
        return;
    case Kind::kValue:
        if (input.control == kGenreCombo) {
            // An index into m_genreEntries, where 0 means no genre.
            m_genreSelection = input.value;
            OnFilterChanged();
        }
        return;
    // Typed text and an entry picked from the drop list both replace the whole filter text.
    case Kind::kText:
    case Kind::kComboChoice:
        if (input.control == kFilterCombo) {
            m_filterText = input.text;
            OnFilterChanged();
        }
        return;
    // Nothing more to do for these: the mirror has already noted them above.
    case Kind::kResize:
    case Kind::kActivate: return;
    }
}
