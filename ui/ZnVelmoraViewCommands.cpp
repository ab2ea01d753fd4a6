// The channel manager view's commands: what each checks on the selected rows and
// which request it posts to which module; none waits for an answer.
#include "ui/ZnVelmoraView.h"

#include "core/ZnAppProfile.h"
#include "core/ZnCaseFolding.h"
#include "core/ZnCustomThread.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnStringUtils.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnDialogOpenLiveStream.h"
#include "ui/ZnLinkLines.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnMenuResource.h"
#include "ui/ZnModal.h"
#include "ui/ZnVelmoraViewModules.h"
#include "ui/ZnWindowMirror.h"
#include "platform/Window.h"

#include <algorithm>

using platform::HWND;

namespace {

// The PARAM_FILE_COMMAND value a channel must have before it accepts start, stop or delete; with
// another value it counts as busy.
constexpr uint32_t kCommandStandby = 1;
// Stopped and paused are treated alike as settled. A state other than these two and running is
// answered with kReasonNotReady.
constexpr uint32_t kStateStopped = 10;
constexpr uint32_t kStatePaused = 15;
constexpr uint32_t kStateRunning = 20;
// The standard IDOK. It is used both as a command id in OnCommand and as the result of a confirmed
// dialog.
constexpr int32_t kIdOk = 1;
constexpr int32_t kIdCancel = 2;
// This menu holds two popups: the first for a click with rows selected, the second for one
// without.
constexpr int32_t kPopupMenu = 208;
// Limits only the names listed; the number in the report still counts all non-empty ones.
constexpr size_t kReportedEntries = 10;

// Why a row command leaves a channel alone, said after its name in the report.
constexpr int32_t kReasonLocked = 10086;
constexpr int32_t kReasonBusy = 10087;
constexpr int32_t kReasonRunning = 10088;
constexpr int32_t kReasonNotRunning = 10089;
constexpr int32_t kReasonNotReady = 10090;
constexpr int32_t kReasonAlreadyLocked = 10091;
constexpr int32_t kReasonNotLocked = 10092;
constexpr int32_t kAskDelete = 10093;
constexpr int32_t kNoLinkToPaste = 10130;

// Ownership leaves the unique_ptr only when the module exists, because && stops before release()
// otherwise. Without a module the body is freed here and the result is false.
bool Post(int32_t cell, int32_t message, std::unique_ptr<CZnParamMessage> body) {
    CZnBaseModuleThread* module = ViewModule(cell);
    return module && CZnCustomThread::PostParamMessage(module, platform::UINT(message), body.release());
}

// Starts a request of the given message class with the window that is to get the answer.
template <class Message = CZnParamMessage>
std::unique_ptr<Message> Request(HWND replyWindow) {
    auto request = std::make_unique<Message>();
    request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(replyWindow));
    return request;
}

std::unique_ptr<CZnParamMessage> FileRequest(uint32_t fileNumber, HWND replyWindow) {
    std::unique_ptr<CZnParamMessage> request = Request(replyWindow);
    request->SetParamUInt(PARAM_FILE_NUMBER, fileNumber);
    return request;
}

bool MediaPlayerAvailable() {
    const ZnAppProfile& profile = GetAppProfile();
    // Keeps the profile locked until the value has been read; the lock ends with the method.
    CZnScopedLock lock = profile.LockForReading();
    return profile.IsMediaPlayerControlRegistered();
}

// Puts CRLF between lines but not after the last: "a" and "b" give "a\r\nb", and an empty list
// gives an empty text.
std::u16string JoinLines(const std::vector<std::u16string>& lines) {
    std::u16string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? u"\r\n" : u"") + lines[i];
    return text;
}

// The popup's items; `enabled` says which commands can act now.
template <class Enabled>
std::vector<ZnMenuItemSpec> MenuItems(const std::vector<ZnMenuNode>& nodes, const Enabled& enabled) {
    std::vector<ZnMenuItemSpec> items;
    for (const ZnMenuNode& node : nodes) {
        ZnMenuItemSpec item;
        item.id = node.id;
        item.text = node.text;
        // A submenu is built by recursion and is not itself asked about. An item with id 0 is no
        // command, so it keeps its default state.
        if (node.popup)
            item.items = MenuItems(node.items, enabled);
        else if (node.id != 0)
            item.enabled = enabled(node.id);
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

// With 13 entries of which one is empty, count is 12: ten names and a line "..." are shown, and %1
// becomes 12. With exactly ten names there is no "..." line.
std::u16string FormatNameReport(std::u16string_view pattern, const std::vector<std::u16string>& entries) {
    std::vector<std::u16string> shown;
    size_t count = 0;
    for (const std::u16string& entry : entries) {
        if (entry.empty())
            continue;
        // The counter goes up for each non-empty name, listed or not; the comparison uses its
        // value before the increment, so the names 0 to 9 are kept.
        if (count++ < kReportedEntries)
            shown.push_back(entry);
    }
    if (count == 0)
        return {};
    if (count > kReportedEntries)
        shown.push_back(u"...");
    return FormatPlaceholders(pattern, FormatDecimal(int32_t(count)), JoinLines(shown));
}

// No names means an empty text and no message box, so callers can pass their lists without
// checking them.
void CZnVelmoraView::Report(int32_t patternId, const std::vector<std::u16string>& entries, bool warning) const {
    const std::u16string text = FormatNameReport(GetLocalizedString(patternId), entries);
    if (text.empty())
        return;
    if (warning)
        ShowWarningMessage(text, GetWindow());
    else
        ShowInfoMessage(text, GetWindow());
}

// Ids with an action of their own are handled in the switch; view modes and sort columns are then
// looked up in their tables. An id found in neither has no effect.
void CZnVelmoraView::OnCommand(int32_t id, uint32_t modifiers) {
    switch (id) {
    case kIdOk: OnCommand((modifiers & kInputShift) ? kCmdOpenNewPlayer : kCmdOpenPlayer, modifiers); return;
    // Closes the parent window, not just this view. The message is posted, so the command returns
    // before the closing begins.
    case kIdCancel:
        if (m_parent)
            platform::PostMessageW(m_parent, platform::WM_CLOSE, 0, 0);
        return;
    case kCmdOpenPlayer: OpenSelectedFiles(false, modifiers); return;
    case kCmdOpenNewPlayer: OpenSelectedFiles(true, modifiers); return;
    case kCmdOpenInBackground: RunRowCommand(RowAction::kStart); return;
    case kCmdClosePlayer: ClosePlayers(); return;
    case kCmdStop: RunRowCommand(RowAction::kStop); return;
    case kCmdDelete: {
        // Deleting drops the channels from the list for good: asked first, but only
        // for channels it can delete; a locked one is named as such without asking.
        const size_t count = CountActionable(RowAction::kDelete);
        // With nothing deletable the question is skipped, but RunRowCommand still runs, because it
        // reports why each channel was refused.
        if (count == 0 ||
            AskOkCancel(FormatPlaceholders(GetLocalizedString(kAskDelete), FormatDecimal(int32_t(count))), GetWindow()))
            RunRowCommand(RowAction::kDelete);
        return;
    }
    case kCmdLock: RunRowCommand(RowAction::kLock); return;
    case kCmdUnlock: RunRowCommand(RowAction::kUnlock); return;
    case kCmdProperties: OpenProperties(); return;
    case kCmdRefresh: RefreshFileDetails(); return;
    case kCmdSelectAll: SelectAll(); return;
    case kCmdCopyLink: CopyLinks(); return;
    case kCmdPasteLink: PasteLinks(); return;
    case kCmdAdd: AddLinksFromDialog(); return;
    case kCmdPublish: PublishFromDialog(); return;
    case kCmdSearch: OpenSearchDialog(false); return;
    // The button takes the current genre and filter text along as the search text; the menu
    // command above opens the dialog without one.
    case kSearchButton: OpenSearchDialog(true); return;
    case kCmdSortAuto: SetSortAuto(); return;
    case kCmdSortAscending: SetSortDirection(true); return;
    case kCmdSortDescending: SetSortDirection(false); return;
    case kCmdExport: ExportChannels(); return;
    case kCmdImport: ImportChannels(); return;
    default: break;
    }
    // No return is needed after a match: the two tables share no id, so at most one entry acts.
    for (const ViewModeCommand& mode : kViewModeCommands)
        if (mode.command == id)
            SetListStyle(mode.style);
    for (const SortCommand& sort : kSortCommands)
        if (sort.command == id)
            SetSortColumn(sort.column, sort.naturalAscending);
}

// Uses the same tables as OnCommand, so a new view mode or sort column gets its check mark from
// its table entry. Other ids, apart from the three order commands, are never checked.
bool CZnVelmoraView::IsCommandChecked(int32_t id) const {
    for (const ViewModeCommand& mode : kViewModeCommands)
        if (mode.command == id)
            return mode.style == m_listStyle;
    for (const SortCommand& sort : kSortCommands)
        if (sort.command == id)
            return sort.column == m_sortColumn;
    switch (id) {
    case kCmdSortAuto: return m_sortAuto;
    case kCmdSortAscending: return m_ascending;
    case kCmdSortDescending: return !m_ascending;
    default: return false;
    }
}

// Applies the same test as RunRowCommand, so that menu state and the number in the delete question
// follow the rule by which requests are sent. Selected numbers without a record are not counted.
size_t CZnVelmoraView::CountActionable(RowAction action) const {
    size_t count = 0;
    for (uint32_t number : GetSelectedFileNumbers())
        if (const CZnParamMessage* record = FindFileRecord(number); record && RowCommandRefusal(action, *record) == 0)
            ++count;
    return count;
}

bool CZnVelmoraView::IsCommandEnabled(int32_t id) const {
    // Without a selection the answer is false for all ids, including those that need no row.
    // OnContextMenu therefore does not ask in that case.
    if (GetSelectedFileNumbers().empty())
        return false;
    switch (id) {
    case kCmdOpenInBackground: return CountActionable(RowAction::kStart) != 0;
    case kCmdStop: return CountActionable(RowAction::kStop) != 0;
    case kCmdDelete: return CountActionable(RowAction::kDelete) != 0;
    case kCmdLock: return CountActionable(RowAction::kLock) != 0;
    case kCmdUnlock: return CountActionable(RowAction::kUnlock) != 0;
    default: return true;
    }
}

// The first reason found is the one reported: the lock, then a pending command, then the state. A
// locked channel that is also busy is reported as locked.
int32_t CZnVelmoraView::RowCommandRefusal(RowAction action, const CZnParamMessage& record) {
    const bool locked = record.GetParamUInt(PARAM_LOCKED) != 0;
    // Lock and unlock look only at the lock itself, so they apply in any state and while another
    // command is pending.
    if (action == RowAction::kLock)
        return locked ? kReasonAlreadyLocked : 0;
    if (action == RowAction::kUnlock)
        return locked ? 0 : kReasonNotLocked;
    if (locked)
        return kReasonLocked;
    if (record.GetParamUInt(PARAM_FILE_COMMAND) != kCommandStandby)
        return kReasonBusy;
    const uint32_t state = record.GetParamUInt(PARAM_FILE_STATE);
    const bool settled = state == kStateStopped || state == kStatePaused;
    switch (action) {
    // State 10 or 15 can start, 20 is refused as already running, and another value such as 12 as
    // not ready.
    case RowAction::kStart: return settled ? 0 : state == kStateRunning ? kReasonRunning : kReasonNotReady;
    // The mirror image of start: only 20 can stop, and 10 or 15 is refused as not running.
    case RowAction::kStop: return state == kStateRunning ? 0 : settled ? kReasonNotRunning : kReasonNotReady;
    // Reached by delete, which accepts all three known states, so a running channel need not be
    // stopped first.
    default: return settled || state == kStateRunning ? 0 : kReasonNotReady;
    }
}

void CZnVelmoraView::RunRowCommand(RowAction action) {
    if (!ViewModule(CZnGlobalModuleThread::kFileTransceiver))
        return;
    // The numbers are copied once, in list order, and the loop works on that copy.
    const std::vector<uint32_t> selected = GetSelectedFileNumbers();
    if (selected.empty())
        return;
    std::vector<std::u16string> refused;
    for (uint32_t number : selected) {
        const CZnParamMessage* record = FindFileRecord(number);
        if (!record)
            return;  // the file went between two refreshes: the command ends here
        // A non-zero reason is a string id. The report line becomes the channel's name followed by
        // the reason in brackets, and the loop goes on with the next row.
        if (const int32_t reason = RowCommandRefusal(action, *record)) {
            refused.push_back(record->GetParamString(PARAM_DISPLAY_NAME) + u" (" + GetLocalizedString(reason) + u")");
            continue;
        }
        // Indexed by RowAction, as kReports below is. Both tables must keep the order of the enum,
        // and a new action needs an entry in each.
        static constexpr int32_t kRequests[] = {MSG_START_FILE_REQUEST, MSG_STOP_FILE_REQUEST, MSG_DELETE_FILE_REQUEST,
                                                MSG_MODIFY_FILE_REQUEST, MSG_MODIFY_FILE_REQUEST};
        const int32_t request = kRequests[size_t(action)];
        std::unique_ptr<CZnParamMessage> body = FileRequest(number, GetWindow());
        // Lock and unlock share one request; this value, 1 or 0, is what tells them apart.
        if (action == RowAction::kLock || action == RowAction::kUnlock)
            body->SetParamUInt(PARAM_LOCKED, action == RowAction::kLock ? 1 : 0);
        Post(CZnGlobalModuleThread::kFileTransceiver, request, std::move(body));
        // Stopping or deleting also asks playback to close the players of that channel. Without a
        // playback module the row request still goes out alone.
        if ((action == RowAction::kStop || action == RowAction::kDelete) && ViewModule(CZnGlobalModuleThread::kPlayback))
            Post(CZnGlobalModuleThread::kPlayback, MSG_CLOSE_PLAYER_REQUEST, FileRequest(number, GetWindow()));
    }
    // The list is asked for after the row requests and before the report opens its message box.
    OnRefreshWindowNotify(false);
    static constexpr int32_t kReports[] = {10016, 10017, 10020, 10021, 10022};
    Report(kReports[size_t(action)], refused, true);
}

// Sorts the selected channels into playable, locked and unsupported. The playable ones travel in a
// single request, and the other two groups are reported by name.
void CZnVelmoraView::OpenSelectedFiles(bool newPlayer, uint32_t modifiers) {
    if (!ViewModule(CZnGlobalModuleThread::kFileTransceiver) || !ViewModule(CZnGlobalModuleThread::kPlayback))
        return;
    const std::vector<uint32_t> selected = GetSelectedFileNumbers();
    if (selected.empty())
        return;
    // Read once before the loop, so that one lock and one answer serve all rows.
    const bool playerAvailable = MediaPlayerAvailable();
    auto play = Request<CZnParamMessageWithArray>(GetWindow());
    std::vector<std::u16string> locked;
    std::vector<std::u16string> unsupported;
    for (uint32_t number : selected) {
        const CZnParamMessage* record = FindFileRecord(number);
        if (!record)
            continue;
        const std::u16string name = record->GetParamString(PARAM_DISPLAY_NAME);
        // A lock bars only a channel that is not running. Locked with state 20 it goes on to the
        // kind check; locked with state 10 it lands in the locked list.
        if (record->GetParamUInt(PARAM_LOCKED) != 0 && record->GetParamUInt(PARAM_FILE_STATE) != kStateRunning)
            locked.push_back(name);
        else if (record->GetParamUInt(PARAM_FILE_KIND) == 1 && playerAvailable)
            play->GetArray().Add(int32_t(number));
        else
            unsupported.push_back(name);
    }
    // Without a playable channel no request is posted, but the refresh and the reports still
    // follow.
    if (play->GetArray().GetCount() > 0) {
        // Either the new player command or Shift is enough for 1; the || is evaluated before the
        // ?:.
        play->SetParamUInt(PARAM_NEW_PLAYER, newPlayer || (modifiers & kInputShift) ? 1 : 0);
        Post(CZnGlobalModuleThread::kPlayback, MSG_PLAY_FILES_REQUEST, std::move(play));
    }
    OnRefreshWindowNotify(false);
    Report(10018, unsupported, true);
    Report(10019, locked, true);
}

// Posts one close request per selected channel without looking at its lock or state.
void CZnVelmoraView::ClosePlayers() {
    if (!ViewModule(CZnGlobalModuleThread::kPlayback))
        return;
    for (uint32_t number : GetSelectedFileNumbers()) {
        if (!FindFileRecord(number))
            return;
        Post(CZnGlobalModuleThread::kPlayback, MSG_CLOSE_PLAYER_REQUEST, FileRequest(number, GetWindow()));
    }
}

void CZnVelmoraView::OpenProperties() {
    const std::vector<uint32_t> selected = GetSelectedFileNumbers();
    if (selected.empty() || !ViewModule(CZnGlobalModuleThread::kAppModule))
        return;
    // All selected numbers go into one request, unlike the row commands, which post one for each
    // channel.
    auto request = Request<CZnParamMessageWithArray>(GetWindow());
    for (uint32_t number : selected)
        request->GetArray().Add(int32_t(number));
    Post(CZnGlobalModuleThread::kAppModule, MSG_OPEN_CHANNEL_PROPERTIES_REQUEST, std::move(request));
}

// Works on all rows of the list and ignores the selection.
void CZnVelmoraView::RefreshFileDetails() {
    const std::vector<uint32_t> all = GetAllFileNumbers();
    if (all.empty() || !ViewModule(CZnGlobalModuleThread::kFileTransceiver))
        return;
    auto request = Request<CZnParamMessageWithArray>(GetWindow());
    for (uint32_t number : all)
        request->GetArray().Add(int32_t(number));
    Post(CZnGlobalModuleThread::kFileTransceiver, MSG_REFRESH_FILE_DETAIL_REQUEST, std::move(request));
}

void CZnVelmoraView::SelectAll() {
    m_selected = std::set<uint32_t>();
    // Walks m_rows only, so channels hidden by the filter do not become selected.
    for (const Row& row : m_rows)
        m_selected.insert(row.fileNumber);
    Publish();
}

void CZnVelmoraView::SetListStyle(ListStyle style) {
    // Stored even without a mirror, since IsCommandChecked answers from it.
    m_listStyle = style;
    if (m_mirror)
        m_mirror->SetListStyle(kList, style);
}

void CZnVelmoraView::CopyLinks() {
    const std::vector<uint32_t> selected = GetSelectedFileNumbers();
    if (selected.empty())
        return;
    // Links are gathered first and the clipboard is written once at the end, so it gets either a
    // link for each selected channel or nothing.
    std::vector<std::u16string> links;
    for (uint32_t number : selected) {
        const CZnParamMessage* record = FindFileRecord(number);
        if (!record || !record->HasParam(PARAM_FILE_HASH))
            return;  // the clipboard is left alone
        links.push_back(BuildChannelLink(record->GetParamUInt128(PARAM_FILE_HASH),
                                         int32_t(record->GetParamUInt(PARAM_FILE_KIND)),
                                         record->GetParamString(PARAM_NAME), record->GetParamString(PARAM_OWNER_NAME),
                                         record->GetParamString(PARAM_GENRE),
                                         record->GetParamString(PARAM_DISPLAY_NAME)));
    }
    SetClipboardText(JoinLines(links));
}

void CZnVelmoraView::PasteLinks() {
    std::u16string text;
    const bool hasText = GetClipboardText(text);
    const std::vector<std::u16string> lines = SplitLinkLines(text);
    // A paste that would add nothing says why, as the Add dialog does.
    const bool anyLink = std::any_of(lines.begin(), lines.end(), [](const std::u16string& line) {
        ZnChannelLinkFields fields;
        return ParseOpenableLink(line, fields) != nullptr;
    });
    if (!hasText || !anyLink) {
        ShowWarningMessage(GetLocalizedString(kNoLinkToPaste), GetWindow());
        return;
    }
    AddChannelLinks(lines);
}

void CZnVelmoraView::AddLinksFromDialog() {
    CZnDialogOpenLiveStream dialog;
    // Anything but OK ends the command before the text is read.
    if (dialog.DoModal(GetWindow()) != kIdOk)
        return;
    AddChannelLinks(SplitLinkLines(dialog.GetText()));
}

void CZnVelmoraView::PublishFromDialog() {
    CZnDialogPublishLiveStream dialog;
    // The result is not looked at; the list is asked for again even after a cancel.
    dialog.DoModal(GetWindow());
    OnRefreshWindowNotify(false);
}

// A duplicate must match in hash, name and owner name together; the same hash under another name
// counts as a different channel. Upper and lower case make no difference in the two names.
bool CZnVelmoraView::FindDuplicateFile(const CZnParamMessage& parsedLink) const {
    const UINT128& id = parsedLink.GetParamUInt128(PARAM_FILE_HASH);
    const std::u16string name = ZnToLower(parsedLink.GetParamString(PARAM_NAME));
    const std::u16string domain = ZnToLower(parsedLink.GetParamString(PARAM_OWNER_NAME));
    // Searches the records and not the rows, so a channel hidden by the filter is found too.
    for (const auto& [number, record] : m_records)
        if (record->HasParam(PARAM_FILE_HASH) && record->GetParamUInt128(PARAM_FILE_HASH) == id &&
            ZnToLower(record->GetParamString(PARAM_NAME)) == name &&
            ZnToLower(record->GetParamString(PARAM_OWNER_NAME)) == domain)
            return true;
    return false;
}

void CZnVelmoraView::AddChannelLinks(const std::vector<std::u16string>& lines) {
    if (!ViewModule(CZnGlobalModuleThread::kFileTransceiver))
        return;
    std::vector<std::u16string> added;
    std::vector<std::u16string> ignored;
    for (const std::u16string& line : lines) {
        ZnChannelLinkFields fields;
        std::unique_ptr<CZnParamMessage> parsed = ParseOpenableLink(line, fields);
        if (!parsed)
            continue;  // the Add dialog has said which line is no link; a pasted list's others are skipped
        // The report line is the display name, a colon, a tab and the link as given.
        const std::u16string entry = fields.displayName + u":\t" + line;
        // Checked before the request is posted, because posting moves the parsed link away.
        if (FindDuplicateFile(*parsed)) {
            ignored.push_back(entry);
            continue;
        }
        // The parsed link itself is the request body and is given no reply window here. The new
        // channel shows up with a later file list.
        Post(CZnGlobalModuleThread::kFileTransceiver, MSG_OPEN_FILE_REQUEST, std::move(parsed));
        added.push_back(entry);
    }
    // Two separate messages: the added links as information, the duplicates as a warning. Either
    // is left out when its list is empty.
    Report(10014, added, false);
    Report(10015, ignored, true);
}

void CZnVelmoraView::OpenSearchDialog(bool withText) {
    if (!ViewModule(CZnGlobalModuleThread::kAppModule))
        return;
    auto request = std::make_unique<CZnParamMessage>();
    if (withText) {
        std::u16string text;
        // Entry 0 has no key, so entry n uses key n - 1: selection 2 reads m_genreKeys[1]. The
        // upper bound guards against a selection beyond the present keys.
        if (m_genreSelection > 0 && size_t(m_genreSelection) <= m_genreKeys.size())
            text = m_genreKeys[size_t(m_genreSelection - 1)];
        // Trimmed first, so a filter of blanks adds nothing. The genre key "jazz" and the filter "
        // live " give "jazz live".
        const std::u16string filter = TrimWhiteSpace(m_filterText);
        if (!filter.empty())
            text += (text.empty() ? u"" : u" ") + filter;
        // Set even when the text is empty; the parameter is absent only when the dialog is opened
        // without text.
        request->SetParamString(PARAM_SEARCH_TEXT, text);
    }
    Post(CZnGlobalModuleThread::kAppModule, MSG_OPEN_SEARCH_DIALOG_REQUEST, std::move(request));
}

void CZnVelmoraView::OnContextMenu(int32_t x, int32_t y) {
    if (!m_mirror)
        return;
    std::optional<std::vector<ZnMenuNode>> menu = LoadMenuResource(kPopupMenu);
    // Both popups must be there, since either index may be used below.
    if (!menu || menu->size() < 2)
        return;
    LocalizeMenuByName(*menu, u"Popups");
    const bool selected = !GetSelectedFileNumbers().empty();
    // With no row selected the second popup is shown and all its commands stay enabled, because
    // IsCommandEnabled would answer false for each of them.
    const ZnMenuNode& popup = (*menu)[selected ? 0 : 1];
    // The File popup greys the row commands that none of the selected channels can take.
    m_mirror->ShowPopupMenu(x, y, MenuItems(popup.items, [&](int32_t id) { return !selected || IsCommandEnabled(id); }));
}
