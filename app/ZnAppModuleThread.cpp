/*
 * Runs the application's side of link commands and its top-level windows, all driven by messages
 * to this thread. ProcessWindowMessage takes a message's body from the object table and passes it
 * to one handler. Work on a channel takes two steps: a request goes to the transceiver with this
 * thread as the reply address, and a later response handler decides from the channel's state what
 * to post next. Nothing is remembered in between; the flags and the action are read back from the
 * response itself. Windows are held in slots, which are emptied and reused and are cleared when
 * the thread ends.
 */
#include "app/ZnAppModuleThread.h"
#include "ui/ZnModuleRequests.h"

#include <algorithm>

#include "transceiver/ZnFtResultCodes.h"
#include "app/ZnDialogChannelProperties.h"
#include "app/ZnHandOver.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithList.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDialogFileServentDetail.h"
#include "ui/ZnDisplayBackend.h"
#include "ui/ZnMainFrame.h"

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

// An owner slot of the list for a new window: a closed window's, or a new one.
CZnAbstractWindow*& FreeSlot(std::list<CZnAbstractWindow*>& slots) {
    // The slots must live in a std::list: dialogs are given the address of their slot through
    // SetOwnerSlot, and adding to a list leaves the addresses of its other elements as they are. A
    // vector could move them.
    const auto slot = std::find(slots.begin(), slots.end(), nullptr);
    return slot != slots.end() ? *slot : slots.emplace_back(nullptr);
}

} // namespace

ZN_IMPLEMENT_DYNCREATE(CZnAppModuleThread, CZnUserInterfaceModuleThread)

CZnAppModuleThread::CZnAppModuleThread() = default;

// Both calls do nothing when ExitInstance has already run, since each of them leaves null pointers
// behind.
CZnAppModuleThread::~CZnAppModuleThread() {
    DeleteDialogs();
    DeleteMainFrame();
}

void CZnAppModuleThread::DeleteDialogs() {
    for (std::list<CZnAbstractWindow*>* slots : {&m_searchDialogs, &m_connectionLists})
        for (CZnAbstractWindow*& dialog : *slots) {
            delete dialog;  // destroys its window
            dialog = nullptr;
        }
}

namespace {

// These two travel in PARAM_OUTER_REQUEST with the find request, and OnFindSingleFileResponse
// compares the returned value with them.
constexpr uint32_t kActionClose = 2;
constexpr uint32_t kActionDelete = 3;
constexpr uint32_t kCommandStandby = 1;
// Compared with PARAM_FILE_STATE in the responses; a state that is none of these three leads to no
// start, stop or delete.
constexpr uint32_t kStateStopped = 10;
constexpr uint32_t kStatePaused = 15;
constexpr uint32_t kStateRunning = 20;

// Posts a body to the module in a cell of the module table. Without a running module the body is
// still owned here and is freed on return; otherwise release() hands it to PostParamMessage. The
// callers in this class ignore the result, so a request that cannot be posted is simply lost.
bool Post(int32_t cell, UINT message, std::unique_ptr<CZnParamMessage> body) {
    CZnBaseModuleThread* module = GetRunningModule(cell);
    if (!module) {
        ZN_DEBUG_FLAG("app module request without its module");
        return false;
    }
    return CZnCustomThread::PostParamMessage(module, message, body.release());
}

// Tells a missing key from a stored 0: with absent = 1, a message without the key gives 1 and one
// that holds 0 gives 0.
uint32_t FlagOr(const CZnParamMessage& message, int32_t key, uint32_t absent) {
    return message.HasParam(key) ? message.GetParamUInt(key) : absent;
}

// The result is a view into the caller's text, which must outlive it. A text of blanks alone gives
// an empty view.
std::u16string_view TrimSpaces(std::u16string_view text) {
    const auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Sends a copy, because the posted body changes owner while the caller keeps its own message. Any
// kind other than kHandOverActivate goes out as a command line; OnExecuteCommandLineRequest checks
// its range.
int32_t CZnAppModuleThread::PostHandOver(const CZnParamMessage& handOver) {
    CZnBaseModuleThread* app = GetRunningModule(CZnGlobalModuleThread::kAppModule);
    if (!app)
        return kHandOverNotRunning;
    const bool activate = handOver.GetParamUInt(PARAM_MESSAGE_KIND) == kHandOverActivate;
    auto body = std::make_unique<CZnParamMessage>(handOver);
    const UINT message = activate ? MSG_SHOW_MAIN_FRAME_REQUEST : MSG_EXECUTE_COMMAND_LINE_REQUEST;
    return PostParamMessage(app, message, body.release()) ? kHandOverTaken : kHandOverRefused;
}

bool CZnAppModuleThread::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                              LRESULT& result, uint32_t mapId) {
    // This list and the switch further down must name the same messages. One missing here goes to
    // the base class and never reaches its handler; one missing below is taken and dropped without
    // effect.
    switch (message) {
    case MSG_EXECUTE_COMMAND_LINE_REQUEST:
    case MSG_OPEN_LINK_REQUEST:
    case MSG_OPEN_FILE_RESPONSE:
    case MSG_FIND_SINGLE_FILE_RESPONSE:
    case MSG_OPEN_CHANNEL_PROPERTIES_REQUEST:
    case MSG_LIST_MULTIPLE_FILE_RESPONSE:
    case MSG_OPEN_SEARCH_DIALOG_REQUEST:
    case MSG_OPEN_CONNECTION_LIST_REQUEST:
    case MSG_SHOW_MAIN_FRAME_REQUEST: break;
    default: return CZnUserInterfaceModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
    result = 0;
    // A body without its required keys throws inside its handler; the guard
    // reports it and the body goes with the handler's scope.
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    // A message whose body is not in the table counts as handled. This holds for
    // MSG_SHOW_MAIN_FRAME_REQUEST too: its handler reads no body, but without one it is not
    // called.
    if (!body)
        return true;
    SafeCall([&] {
        switch (message) {
        case MSG_EXECUTE_COMMAND_LINE_REQUEST: OnExecuteCommandLineRequest(*body); break;
        case MSG_OPEN_LINK_REQUEST: OnOpenLinkRequest(*body); break;
        case MSG_OPEN_FILE_RESPONSE: OnOpenFileResponse(*body); break;
        case MSG_FIND_SINGLE_FILE_RESPONSE: OnFindSingleFileResponse(*body); break;
        case MSG_OPEN_CHANNEL_PROPERTIES_REQUEST: OnOpenChannelPropertiesRequest(*body); break;
        case MSG_LIST_MULTIPLE_FILE_RESPONSE: OnListMultipleFileResponse(*body); break;
        case MSG_OPEN_SEARCH_DIALOG_REQUEST: OnOpenSearchDialogRequest(*body); break;
        case MSG_OPEN_CONNECTION_LIST_REQUEST: OnOpenConnectionListRequest(*body); break;
        case MSG_SHOW_MAIN_FRAME_REQUEST: OnShowMainFrameRequest(); break;
        default: break;
        }
    });
    return true;
}

void CZnAppModuleThread::OnExecuteCommandLineRequest(const CZnParamMessage& request) {
    const uint32_t kind = request.GetParamUInt(PARAM_MESSAGE_KIND, true);
    // The test needs the open, close and delete kinds to lie next to each other. Inside the range,
    // whatever is neither open nor close is treated as delete, so a new kind must not be placed
    // between them.
    if (kind < kHandOverOpenLink || kind > kHandOverDelete)
        return;
    const std::u16string link = request.GetParamString(PARAM_NAME, true);
    const std::u16string_view trimmed = TrimSpaces(link);
    if (!IsChannelLink(trimmed))
        return;
    // Both flags default to 1: a hand-over that does not mention them opens the player and asks
    // for no new one.
    if (kind == kHandOverOpenLink)
        OpenLink(trimmed, FlagOr(request, PARAM_OPEN_PLAYER, 1), FlagOr(request, PARAM_NO_BREAK, 1));
    else
        FindLinkFor(trimmed, kind == kHandOverClose ? kActionClose : kActionDelete);
}

void CZnAppModuleThread::OnOpenLinkRequest(const CZnParamMessage& request) {
    const std::u16string link = request.GetParamString(PARAM_NAME, true);
    const uint32_t openPlayer = request.GetParamUInt(PARAM_OPEN_PLAYER, true);
    // Only a text that begins with the scheme itself; no trimming here.
    const std::u16string_view scheme = u"vm:";
    if (link.size() < scheme.size())
        return;
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'V' (0x56) becomes 'v'
    // (0x76). The colon (0x3A) has the bit already and stays, so "VM:" passes as "vm:" does.
    for (size_t i = 0; i < scheme.size(); ++i)
        if ((link[i] | 0x20) != scheme[i])
            return;
    OpenLink(link, openPlayer, 1);
}

// The message returned is more than a check result: it holds the parsed link, and OpenLink and
// FindLinkFor add their own keys to it and post it as the request. Each test returns at the first
// failure, and the half-filled message is freed with it.
std::unique_ptr<CZnParamMessage> CZnAppModuleThread::ParseOpenableLink(std::u16string_view link) {
    // Whatever a link asks for ends at the transceiver and the player.
    if (!GetRunningModule(CZnGlobalModuleThread::kFileTransceiver) || !GetRunningModule(CZnGlobalModuleThread::kPlayback)) {
        ZN_DEBUG_FLAG("link handled without the transceiver or the playback module");
        return nullptr;
    }
    auto parsed = std::make_unique<CZnParamMessage>();
    if (!ParseChannelLink(link, *parsed)) {
        ZN_DEBUG_FLAG("handed link does not parse");
        return nullptr;
    }
    ZnChannelLinkFields fields;
    ExtractChannelLinkFields(*parsed, fields);
    if (fields.kind != 1) {
        ZN_DEBUG_FLAG("handed link of another kind");
        return nullptr;
    }
    if (fields.id == UINT128()) {
        ZN_DEBUG_FLAG("handed link without channel id");
        return nullptr;
    }
    if (fields.name.empty()) {
        ZN_DEBUG_FLAG("handed link without name");
        return nullptr;
    }
    if (fields.domain.empty()) {
        ZN_DEBUG_FLAG("handed link without domain");
        return nullptr;
    }
    return parsed;
}

void CZnAppModuleThread::OpenLink(std::u16string_view link, uint32_t openPlayer, uint32_t noBreak) {
    std::unique_ptr<CZnParamMessage> request = ParseOpenableLink(link);
    if (!request)
        return;
    // The reply thread brings the response back to OnOpenFileResponse. That handler reads the two
    // flags below from the response, taking 1 for one that is absent.
    request->SetParamUInt(PARAM_REPLY_THREAD, GetThreadId());
    request->SetParamUInt(PARAM_OPEN_PLAYER, openPlayer);
    request->SetParamUInt(PARAM_NO_BREAK, noBreak);
    Post(CZnGlobalModuleThread::kFileTransceiver, MSG_OPEN_FILE_REQUEST, std::move(request));
}

void CZnAppModuleThread::FindLinkFor(std::u16string_view link, uint32_t action) {
    std::unique_ptr<CZnParamMessage> request = ParseOpenableLink(link);
    if (!request)
        return;
    request->SetParamUInt(PARAM_REPLY_THREAD, GetThreadId());
    // The action has to come back with the response; without it OnFindSingleFileResponse finds
    // neither close nor delete and does nothing.
    request->SetParamUInt(PARAM_OUTER_REQUEST, action);
    Post(CZnGlobalModuleThread::kFileTransceiver, MSG_FIND_SINGLE_FILE_REQUEST, std::move(request));
}

void CZnAppModuleThread::OnOpenFileResponse(const CZnParamMessage& response) {
    const int32_t result = int32_t(response.GetParamUInt(PARAM_RESULT_CODE));
    // A channel that is already open is no failure here: its link may still start the player.
    if (result != 0 && result != FT_RESULT_ALREADY_EXISTS) {
        ZN_DEBUG_FLAG("channel of a link not opened");
        return;
    }
    const uint32_t fileNumber = response.GetParamUInt(PARAM_FILE_NUMBER, true);
    if (FlagOr(response, PARAM_OPEN_PLAYER, 1)) {
        // Tested again although ParseOpenableLink did so, because the response arrives later and
        // the modules may have ended meanwhile.
        if (!GetRunningModule(CZnGlobalModuleThread::kFileTransceiver) || !GetRunningModule(CZnGlobalModuleThread::kPlayback)) {
            ZN_DEBUG_FLAG("channel to play without a playback module");
            return;
        }
        auto play = std::make_unique<CZnParamMessageWithArray>();
        play->SetParamUInt(PARAM_REPLY_THREAD, GetThreadId());
        // The flag is reduced to 0 or 1 before it is inverted. No-break 1 gives 0 and 0 gives 1; a
        // raw value of 2 would give -1, which is a huge number once unsigned.
        play->SetParamUInt(PARAM_NEW_PLAYER, 1 - (FlagOr(response, PARAM_NO_BREAK, 1) ? 1 : 0));
        play->GetArray().Add(int32_t(fileNumber));
        Post(CZnGlobalModuleThread::kPlayback, MSG_PLAY_FILES_REQUEST, std::move(play));
        return;
    }
    // Without the player the channel is only set going, and only when it is in standby, not
    // locked, and stopped or paused. A running one needs no request.
    if (response.GetParamUInt(PARAM_FILE_COMMAND) != kCommandStandby || response.GetParamUInt(PARAM_LOCKED))
        return;
    const uint32_t state = response.GetParamUInt(PARAM_FILE_STATE);
    if (state != kStateStopped && state != kStatePaused)
        return;
    auto start = std::make_unique<CZnParamMessage>();
    start->SetParamUInt(PARAM_FILE_NUMBER, fileNumber);
    Post(CZnGlobalModuleThread::kFileTransceiver, MSG_START_FILE_REQUEST, std::move(start));
}

void CZnAppModuleThread::OnFindSingleFileResponse(const CZnParamMessage& response) {
    // Tested before the file number is read: that key is required and throws when missing, so a
    // failed response need not carry it.
    if (response.GetParamUInt(PARAM_RESULT_CODE) != 0)
        return;
    const uint32_t action = response.GetParamUInt(PARAM_OUTER_REQUEST);
    const uint32_t fileNumber = response.GetParamUInt(PARAM_FILE_NUMBER, true);
    const uint32_t state = response.GetParamUInt(PARAM_FILE_STATE);
    if (!GetRunningModule(CZnGlobalModuleThread::kFileTransceiver)) {
        ZN_DEBUG_FLAG("channel of a link closed without the transceiver");
        return;
    }
    if (response.GetParamUInt(PARAM_FILE_COMMAND) != kCommandStandby || response.GetParamUInt(PARAM_LOCKED))
        return;
    UINT request = 0;
    // Closing applies to a running channel only, deleting to a running, stopped or paused one.
    // Close on a channel in state 10 therefore leaves request at 0, and its player is not closed
    // either.
    if (action == kActionClose && state == kStateRunning)
        request = MSG_STOP_FILE_REQUEST;
    else if (action == kActionDelete &&
             (state == kStateRunning || state == kStateStopped || state == kStatePaused))
        request = MSG_DELETE_FILE_REQUEST;
    if (request == 0)
        return;
    auto toTransceiver = std::make_unique<CZnParamMessage>();
    toTransceiver->SetParamUInt(PARAM_FILE_NUMBER, fileNumber);
    Post(CZnGlobalModuleThread::kFileTransceiver, request, std::move(toTransceiver));
    // The playback module is optional at this point: without it the channel is still stopped or
    // deleted, and there is just no player to close.
    if (GetRunningModule(CZnGlobalModuleThread::kPlayback)) {
        auto closePlayer = std::make_unique<CZnParamMessage>();
        closePlayer->SetParamUInt(PARAM_FILE_NUMBER, fileNumber);
        Post(CZnGlobalModuleThread::kPlayback, MSG_CLOSE_PLAYER_REQUEST, std::move(closePlayer));
    }
}

// The cast is valid because OnShowMainFrameRequest puts nothing but a CZnMainFrame in this slot;
// null stays null.
CZnMainFrame* CZnAppModuleThread::GetMainFrame() const { return static_cast<CZnMainFrame*>(m_mainFrame); }

void CZnAppModuleThread::DeleteMainFrame() {
    CZnMainFrame* frame = GetMainFrame();
    if (!frame)
        return;
    // The window goes while the frame object is still whole. The slot is cleared before the
    // delete, so GetMainFrame gives null while the destructor runs.
    frame->DestroyFrame();
    m_mainFrame = nullptr;
    delete frame;
}

void CZnAppModuleThread::OnShowMainFrameRequest() {
    CZnMainFrame* frame = GetMainFrame();
    // A frame object without a window is left by a failed creation, for example. It is deleted
    // here and the code below makes a new one.
    if (frame && !frame->IsOpen()) {
        ZN_DEBUG_FLAG("main frame object without its window");
        DeleteMainFrame();
        frame = nullptr;
    }
    if (frame && frame->IsVisible()) {
        if (frame->IsMinimized())
            frame->Restore();
        else
            frame->BringToForeground();
        return;
    }
    if (frame) {
        // A hidden frame is refreshed before it is shown. The message is sent, not posted, so the
        // refresh is done by the time ShowNormal runs.
        platform::SendMessageW(frame->GetWindow(), UINT(MSG_REFRESH_WINDOW_NOTIFY), 0, 0);
        frame->ShowNormal();
        frame->BringToForeground();
        return;
    }
    // Without a display the program runs without windows.
    if (!GetDisplayBackend())
        return;
    auto* created = new CZnMainFrame;
    // The slot is filled before the window is created, so whatever runs during CreateFrame already
    // finds the frame through GetMainFrame.
    m_mainFrame = created;
    created->SetOwnerSlot(&m_mainFrame);
    // A failed creation leaves the object; the next request replaces it.
    if (!created->CreateFrame(CenteredMainFrameRect(GetDesktopRect())))
        ZN_DEBUG_FLAG("main frame window not created");
}

// The windows are removed before the base class ends the thread's instance. Open sheets are
// destroyed one by one; clear() then frees the sheets whose window had closed earlier but which
// still sat in their slot.
uint32_t CZnAppModuleThread::ExitInstance() {
    DeleteDialogs();
    DeleteMainFrame();
    for (std::unique_ptr<CZnDialogChannelProperties>& sheet : m_sheets)
        if (sheet && sheet->IsOpen()) {
            sheet->Destroy();
            sheet.reset();
        }
    m_sheets.clear();
    for (CZnAbstractWindow*& slot : m_connectionLists) {
        delete slot;  // its window goes with it
        slot = nullptr;
    }
    return CZnUserInterfaceModuleThread::ExitInstance();
}

// Builds the channel numbers twice from the same array: as a plain vector to compare with the open
// sheets, and as a list message that asks the transceiver for the details. The sheet itself is
// made only when OnListMultipleFileResponse gets the answer.
void CZnAppModuleThread::OnOpenChannelPropertiesRequest(const CZnParamMessage& request) {
    const auto* withArray = dynamic_cast<const CZnParamMessageWithArray*>(&request);
    if (!withArray || !GetRunningModule(CZnGlobalModuleThread::kFileTransceiver)) {
        ZN_DEBUG_FLAG("channel properties without the transceiver");
        return;
    }
    std::vector<uint32_t> fileNumbers;
    auto list = std::make_unique<CZnParamMessageWithList>();
    list->SetParamUInt(PARAM_REPLY_THREAD, GetThreadId());
    // Marks the answer as meant for a properties sheet; OnListMultipleFileResponse ignores lists
    // that carry another value.
    list->SetParamUInt(PARAM_OUTER_REQUEST, uint32_t(MSG_OPEN_CHANNEL_PROPERTIES_REQUEST));
    const ZnIntArray& array = withArray->GetArray();
    for (int32_t i = 0; i < array.GetCount(); ++i) {
        fileNumbers.push_back(uint32_t(array[i]));
        list->GetList().AddTail().SetParamUInt(PARAM_FILE_NUMBER, uint32_t(array[i]));
    }
    // The same channels in the same order: the open sheet comes forward instead.
    for (const std::unique_ptr<CZnDialogChannelProperties>& sheet : m_sheets)
        if (sheet && sheet->IsOpen() && sheet->GetFileNumbers() == fileNumbers) {
            // The list message built above is freed unposted.
            sheet->BringForward();
            return;
        }
    Post(CZnGlobalModuleThread::kFileTransceiver, MSG_LIST_MULTIPLE_FILE_REQUEST, std::move(list));
}

void CZnAppModuleThread::OnListMultipleFileResponse(const CZnParamMessage& response) {
    const auto* withList = dynamic_cast<const CZnParamMessageWithList*>(&response);
    if (!withList || response.GetParamUInt(PARAM_OUTER_REQUEST) != uint32_t(MSG_OPEN_CHANNEL_PROPERTIES_REQUEST) ||
        response.GetParamUInt(PARAM_RESULT_CODE) != 0)
        return;
    // Held here until it has a slot: a channel without its required keys throws,
    // and the half-built sheet goes with this scope.
    auto sheet = std::make_unique<CZnDialogChannelProperties>();
    for (auto* node = withList->GetList().GetHead(); node; node = node->next)
        sheet->AddChannel(node->value);
    // The sheet belongs to the channel manager, whose channels it shows.
    const CZnMainFrame* frame = GetMainFrame();
    // An answer without channels makes no sheet. Without a main frame the sheet is created with
    // owner 0.
    if (sheet->GetChannelCount() == 0 || !sheet->Create(frame ? frame->GetWindow() : 0)) {
        ZN_DEBUG_FLAG("channel properties sheet not created");
        return;
    }
    AddSheet(std::move(sheet));
}

// Moving into a slot frees the closed sheet that was still there. The vector may grow freely: it
// moves only the pointers, while a sheet keeps its address, which was given to its window in
// Create.
void CZnAppModuleThread::AddSheet(std::unique_ptr<CZnDialogChannelProperties> sheet) {
    for (std::unique_ptr<CZnDialogChannelProperties>& slot : m_sheets)
        if (!slot || !slot->IsOpen()) {
            slot = std::move(sheet);
            return;
        }
    m_sheets.push_back(std::move(sheet));
}

void CZnAppModuleThread::OnOpenSearchDialogRequest(const CZnParamMessage& request) {
    // A new dialog every time: several searches may be open at once.
    auto dialog = std::make_unique<CZnDialogSearch>(request.GetParamString(PARAM_SEARCH_TEXT));
    CZnAbstractWindow*& slot = FreeSlot(m_searchDialogs);
    // Kept because release() empties the unique_ptr and the slot becomes the owner.
    CZnDialogSearch* made = dialog.get();
    slot = dialog.release();
    made->SetOwnerSlot(&slot);
    if (!made->Create()) {
        ZN_DEBUG_FLAG("search dialog not created");
        delete made;
        // Needed after the delete: a pointer left here would be deleted again by DeleteDialogs,
        // and FreeSlot could not reuse the slot.
        slot = nullptr;
        return;
    }
    made->BringForward();
}

void CZnAppModuleThread::OnOpenConnectionListRequest(const CZnParamMessage& request) {
    const uint32_t fileNumber = request.GetParamUInt(PARAM_FILE_NUMBER, true);
    std::u16string name = request.GetParamString(PARAM_DISPLAY_NAME, true);
    // One connection list per file number: a second request for the same channel brings the open
    // dialog forward and ignores the name it carries.
    for (CZnAbstractWindow* slot : m_connectionLists) {
        auto* open = static_cast<CZnDialogFileServentDetail*>(slot);
        if (open && open->IsOpen() && open->GetFileNumber() == fileNumber) {
            open->BringForward();
            return;
        }
    }
    auto dialog = std::make_unique<CZnDialogFileServentDetail>(fileNumber, std::move(name));
    CZnAbstractWindow*& slot = FreeSlot(m_connectionLists);
    // In its slot before its window exists, so that closing it right away finds it.
    dialog->SetOwnerSlot(&slot);
    if (!dialog->Create()) {
        ZN_DEBUG_FLAG("connection list not created");
        return;
    }
    slot = dialog.release();
}
