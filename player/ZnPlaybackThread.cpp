/*
 * Opens, reuses and closes player windows in answer to messages posted to this thread. A play
 * request is parked in the message object table while the file transceiver is asked for its list;
 * the list comes back naming the parked handle, and OpenFiles then decides for each channel
 * whether to raise, reuse or create a player. m_parkedRequests holds the handles still waiting for
 * their list. m_players owns the players in slots that ClosePlayer empties and AddPlayer fills
 * again. Channel starts and stops are only posted to the transceiver, not waited for.
 */
#include "player/ZnPlaybackThread.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithList.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "player/ZnDialogMediaPlayer.h"
#include "player/ZnPlayerZOrder.h"
#include "ui/ZnModuleRequests.h"
#include "ui/ZnDisplayBackend.h"

#include <algorithm>
#include <memory>
#include <string>

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

ZN_IMPLEMENT_DYNCREATE(CZnPlaybackThread, CZnUserInterfaceModuleThread)

namespace {

constexpr uint32_t kCommandStandby = 1;
constexpr uint32_t kStateInit = 0;
constexpr uint32_t kStateStopped = 10;
constexpr uint32_t kStateRunning = 20;

// Looked up afresh on each use and null when that module is not running, so callers test the
// result.
CZnBaseModuleThread* Transceiver() { return GetRunningModule(CZnGlobalModuleThread::kFileTransceiver); }

// The cast holds because AddPlayer, which fills the slots, accepts nothing but this type.
CZnDialogMediaPlayer* PlayerOf(CZnAbstractWindow* slot) { return static_cast<CZnDialogMediaPlayer*>(slot); }

bool Contains(const CZnParamMessageWithArray& request, uint32_t fileNumber) {
    const ZnIntArray& files = request.GetArray();
    for (int32_t i = 0; i < files.GetCount(); ++i)
        if (uint32_t(files[i]) == fileNumber)
            return true;
    return false;
}

} // namespace

CZnPlaybackThread::CZnPlaybackThread() = default;

CZnPlaybackThread::~CZnPlaybackThread() {
    // Frees players that are still in their slots; after OnPrepareQuitRequest there are none.
    for (CZnAbstractWindow*& slot : m_players) {
        delete slot;
        slot = nullptr;
    }
}

// Opening players needs this module and the global one both running, and a transceiver to ask for
// the list.
bool CZnPlaybackThread::IsServing() const {
    return GetGlobalModuleThread().GetState() == kRunning && GetState() == kRunning && Transceiver();
}

bool CZnPlaybackThread::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                             uint32_t mapId) {
    // Only messages posted to the thread itself, with no window and map 0, are handled here; the
    // rest go to the base class.
    if (hwnd != 0 || mapId != 0)
        return CZnUserInterfaceModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    switch (message) {
    case UINT(MSG_PLAY_FILES_REQUEST):
        result = 0;
        SafeCall([&] { OnPlayFilesRequest(wParam); });
        return true;
    case UINT(MSG_LIST_FILE_RESPONSE):
    case UINT(MSG_CLOSE_PLAYER_REQUEST): {
        result = 0;
        // The body is owned from here on and freed on each way out. A handle that yields no body
        // still counts as handled.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        if (!body)
            return true;
        SafeCall([&] {
            if (message == UINT(MSG_LIST_FILE_RESPONSE))
                OnListFileResponse(*body);
            else
                OnClosePlayerRequest(*body);
        });
        return true;
    }
    default: return CZnUserInterfaceModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
}

// The request stays parked until the transceiver's list comes back: it is taken
// from the post's own parking (which the loop frees once the message is handled)
// and parked again under a handle that this thread remembers.
void CZnPlaybackThread::OnPlayFilesRequest(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> request(GetMessageObjectTable().Take(int32_t(wParam)));
    // When the module is not serving, the request is dropped and its body freed on return.
    CZnBaseModuleThread* transceiver = IsServing() ? Transceiver() : nullptr;
    if (!request || !transceiver)
        return;
    // Stored while `request` still owns the body and released only after a handle is returned, so
    // a full failure to store leaves exactly one owner to free it.
    const int32_t parked = GetMessageObjectTable().Store(request.get());
    if (parked == 0)
        return;
    request.release();
    auto list = std::make_unique<CZnParamMessageWithList>();
    // The list request carries this thread's id for the answer and the parked handle that
    // OnListFileResponse looks for in it.
    list->SetParamUInt(PARAM_REPLY_THREAD, GetThreadId());
    list->SetParamUInt(PARAM_OUTER_REQUEST, uint32_t(MSG_PLAY_FILES_REQUEST));
    list->SetParamUInt(PARAM_PARKED_REQUEST, uint32_t(parked));
    if (!PostParamMessage(transceiver, UINT(MSG_LIST_FILE_REQUEST), list.release())) {
        ZN_DEBUG_FLAG("play request: the file list could not be asked for");
        // No list will come for this request, so the parked body is taken back and freed at once.
        delete GetMessageObjectTable().Take(parked);
        return;
    }
    // Remembered only after the post succeeded. The answer cannot overtake this line, because it
    // is handled by this same thread, which is still busy here.
    m_parkedRequests.insert(parked);
}

void CZnPlaybackThread::OnListFileResponse(const CZnParamMessage& response) {
    const int32_t parked = int32_t(response.GetParamUInt(PARAM_PARKED_REQUEST, true));
    // Only a handle this thread parked is taken: another would be someone else's body.
    if (m_parkedRequests.erase(parked) == 0) {
        ZN_DEBUG_FLAG("file list names no play request of this thread");
        return;
    }
    // The handle has just been struck from the set, so a second list naming it is refused above.
    // Whatever happens next, the request is freed when this returns.
    std::unique_ptr<CZnParamMessage> request(GetMessageObjectTable().Take(parked));
    // Both messages must have the expected kind: the request carries the channel numbers and the
    // response the list of files. If either cast gives null, no player is opened.
    const auto* play = dynamic_cast<const CZnParamMessageWithArray*>(request.get());
    const auto* files = dynamic_cast<const CZnParamMessageWithList*>(&response);
    if (!play || !files) {
        ZN_DEBUG_FLAG("file list without its play request");
        return;
    }
    OpenFiles(*play, *files, play->GetParamUInt(PARAM_NEW_PLAYER, true) != 0);
}

// A hidden player is shown and a minimised one restored right away. One that is already visible is
// only noted in `front`, which OpenFiles raises at the end of the channel's turn.
void CZnPlaybackThread::BringForward(CZnDialogMediaPlayer& player, CZnDialogMediaPlayer*& front) {
    if (!player.IsVisible())
        player.Show(true);
    else if (player.IsMinimised())
        player.BringToForeground();  // restored, in front
    else
        front = &player;
}

void CZnPlaybackThread::OpenFiles(const CZnParamMessageWithArray& request, const CZnParamMessageWithList& files,
                                  bool newPlayers) {
    if (!IsServing())
        return;
    // The callers' play requests carry neither the outer nor the parked request
    // key (those travel on the list); nothing here needs them.
    const HWND replyWindow = HWND(request.GetParamUInt64(PARAM_REPLY_WINDOW));
    // The order is taken once, before any window is raised, so the loop's own raising does not
    // change which player is reused next. Windows that are not players of this thread are left
    // out.
    std::vector<CZnDialogMediaPlayer*> zOrder;
    for (HWND window : PlayersInZOrder())
        if (CZnDialogMediaPlayer* player = FindPlayerByWindow(window))
            zOrder.push_back(player);
    CZnDialogMediaPlayer* front = nullptr;
    const ZnIntArray& numbers = request.GetArray();
    // Runs from the last number to the first, so the channel named first is dealt with last: for
    // 5, 7, 9 that all need new windows, 9 opens first and 5 ends up in front. With no numbers
    // only the reply part below runs.
    for (int32_t i = numbers.GetCount(); i-- > 0;) {
        const uint32_t file = uint32_t(numbers[i]);
        // A channel that already has a player is just brought forward, without looking at its lock
        // or state. One that has no player and is not in the list is passed over.
        if (CZnDialogMediaPlayer* shown = FindPlayerByFile(file)) {
            BringForward(*shown, front);
        } else if (const CZnParamMessage* info = FindFileInfo(files, file)) {
            const uint32_t locked = info->GetParamUInt(PARAM_LOCKED, true);
            const uint32_t state = info->GetParamUInt(PARAM_FILE_STATE, true);
            const uint32_t command = info->GetParamUInt(PARAM_FILE_COMMAND, true);
            if (state == kStateStopped && locked != 0)
                continue;  // a stopped locked channel is not opened
            CZnDialogMediaPlayer* reuse = newPlayers ? nullptr : FindPlayerToReuse(zOrder, request, files);
            if (reuse) {
                // Must be read before SetFile replaces it; it names the channel that may have to
                // be stopped below.
                const uint32_t previous = reuse->GetFile();
                reuse->SetFile(file);
                BringForward(*reuse, front);
                // A stopped standby channel takes over the player: the channel shown before is
                // stopped first, but only if the list has it running on standby too. A channel in
                // the initial state is started without stopping the old one.
                if (command == kCommandStandby && state == kStateStopped) {
                    const CZnParamMessage* old = FindFileInfo(files, previous);
                    if (old && old->GetParamUInt(PARAM_FILE_STATE, true) == kStateRunning &&
                        old->GetParamUInt(PARAM_FILE_COMMAND, true) == kCommandStandby)
                        PostFileRequest(UINT(MSG_STOP_FILE_REQUEST), previous);
                    PostFileRequest(UINT(MSG_START_FILE_REQUEST), file);
                } else if (command == kCommandStandby && state == kStateInit) {
                    PostFileRequest(UINT(MSG_START_FILE_REQUEST), file);
                }
            } else {
                auto player = std::make_unique<CZnDialogMediaPlayer>();
                player->SetFile(file);
                // On failure the unique_ptr still owns the player and frees it, and the loop goes
                // on with the next channel.
                if (!CreatePlayerWindow(*player)) {
                    ZN_DEBUG_FLAG("player window not made");
                    continue;
                }
                // Sent rather than posted, so the window has handled the refresh before it is
                // shown.
                platform::SendMessageW(player->GetWindow(), UINT(MSG_REFRESH_WINDOW_NOTIFY), 0, 0);
                player->Show(true);
                // The pointer is kept before release hands the player over to its slot in
                // m_players.
                front = player.get();
                AddPlayer(player.release());
                // A stopped standby channel is started either way; one in the initial state only
                // if the request did not ask for new players.
                if (command == kCommandStandby &&
                    (state == kStateStopped || (!newPlayers && state == kStateInit)))
                    PostFileRequest(UINT(MSG_START_FILE_REQUEST), file);
            }
        }
        // Raised and activated whatever the players' own order says: that order
        // knows only player windows, and another window (the channel manager) may
        // cover the one the user opened.
        if (front)
            front->BringToForeground();
    }
    // The window may have been closed while the request was parked. This list request names only
    // the reply window and no parked handle, so it belongs to no play request.
    if (replyWindow && platform::IsWindow(replyWindow))
        if (CZnBaseModuleThread* transceiver = Transceiver()) {
            auto list = std::make_unique<CZnParamMessageWithList>();
            list->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(replyWindow));
            PostParamMessage(transceiver, UINT(MSG_LIST_FILE_REQUEST), list.release());
        }
}

void CZnPlaybackThread::OnClosePlayerRequest(const CZnParamMessage& request) {
    const uint32_t file = request.GetParamUInt(PARAM_FILE_NUMBER, true);
    // ClosePlayer empties the slot through the reference but does not remove it, so the loop can
    // go on and close further players of the same channel.
    for (CZnAbstractWindow*& slot : m_players)
        if (slot && PlayerOf(slot)->GetFile() == file)
            ClosePlayer(slot);
}

LRESULT CZnPlaybackThread::OnPrepareQuitRequest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    // The players go before the base class handles the quit, while this thread can still destroy
    // their windows.
    for (CZnAbstractWindow*& slot : m_players)
        if (slot)
            ClosePlayer(slot);
    // Clearing only drops the slots and deletes nothing, so each must have been closed first.
    m_players.clear();
    return CZnUserInterfaceModuleThread::OnPrepareQuitRequest(message, wParam, lParam, handled);
}

// The slot must hold a player. The window is destroyed while the object still exists, and the slot
// is emptied before the delete so that it does not keep a dead pointer.
void CZnPlaybackThread::ClosePlayer(CZnAbstractWindow*& slot) {
    CZnDialogMediaPlayer* player = PlayerOf(slot);
    player->DestroyWindowNow();
    slot = nullptr;
    delete player;
}

void CZnPlaybackThread::PostFileRequest(UINT message, uint32_t fileNumber) {
    CZnBaseModuleThread* transceiver = Transceiver();
    // Without a transceiver the start or stop is dropped silently.
    if (!transceiver)
        return;
    auto* body = new CZnParamMessage;
    body->SetParamUInt(PARAM_FILE_NUMBER, fileNumber);
    PostParamMessage(transceiver, message, body);
}

// Takes ownership. A slot emptied by ClosePlayer is used again before a new one is added, and the
// player is told which slot holds it.
void CZnPlaybackThread::AddPlayer(CZnDialogMediaPlayer* player) {
    auto it = std::find(m_players.begin(), m_players.end(), nullptr);
    if (it == m_players.end())
        it = m_players.insert(m_players.end(), nullptr);
    *it = player;
    player->SetOwnerSlot(&*it);
}

HWND CZnPlaybackThread::CreatePlayerWindow(CZnDialogMediaPlayer& player) {
    // Without a display a node runs its modules only: no player windows.
    if (!GetDisplayBackend())
        return 0;
    // A window of 0 is passed on to OpenFiles, which gives the player up; only a window that was
    // made is noted as the foreground player.
    const HWND window = player.Create();
    if (window)
        NoteForegroundPlayer(window);
    return window;
}

// The pointers are borrowed: the slots keep ownership, and empty ones are left out.
std::vector<CZnDialogMediaPlayer*> CZnPlaybackThread::GetPlayers() const {
    std::vector<CZnDialogMediaPlayer*> players;
    for (CZnAbstractWindow* slot : m_players)
        if (slot)
            players.push_back(PlayerOf(slot));
    return players;
}

// Gives null for a window that belongs to none of this thread's players, which OpenFiles uses to
// filter the z-order.
CZnDialogMediaPlayer* CZnPlaybackThread::FindPlayerByWindow(HWND window) const {
    for (CZnAbstractWindow* slot : m_players)
        if (slot && slot->GetWindow() == window)
            return PlayerOf(slot);
    return nullptr;
}

CZnDialogMediaPlayer* CZnPlaybackThread::FindPlayerByFile(uint32_t fileNumber) const {
    for (CZnAbstractWindow* slot : m_players)
        if (slot && PlayerOf(slot)->GetFile() == fileNumber)
            return PlayerOf(slot);
    return nullptr;
}

// The result points into `files` and lasts no longer than that message. Null means the channel is
// not listed.
const CZnParamMessage* CZnPlaybackThread::FindFileInfo(const CZnParamMessageWithList& files, uint32_t fileNumber) {
    for (auto* node = files.GetList().GetHead(); node; node = node->next)
        if (node->value.GetParamUInt(PARAM_FILE_NUMBER, true) == fileNumber)
            return &node->value;
    return nullptr;
}

// The bottom-most player whose channel is not asked for, is listed and is not locked.
CZnDialogMediaPlayer* CZnPlaybackThread::FindPlayerToReuse(const std::vector<CZnDialogMediaPlayer*>& zOrder,
                                                           const CZnParamMessageWithArray& request,
                                                           const CZnParamMessageWithList& files) const {
    // With players showing 5, 7, 9 from top to bottom and a request for 9, the bottom one is
    // skipped and the player of 7 is tried next.
    for (auto it = zOrder.rbegin(); it != zOrder.rend(); ++it) {
        CZnDialogMediaPlayer* player = *it;
        // This also protects a player reused earlier in the same request: it now shows a requested
        // channel, so it is not taken a second time.
        if (Contains(request, player->GetFile()))
            continue;
        const CZnParamMessage* info = FindFileInfo(files, player->GetFile());
        if (info && info->GetParamUInt(PARAM_LOCKED, true) == 0)
            return player;
    }
    return nullptr;
}

void CZnPlaybackThread::InternalDumpInfo(ZnStringList& lines, uint32_t flags) {
    CZnUserInterfaceModuleThread::InternalDumpInfo(lines, flags);
    // One line for each open player, with its channel number and the name of its current stage.
    for (CZnDialogMediaPlayer* player : GetPlayers())
        lines.AddTail(platform::Utf8ToUtf16("player " + std::to_string(player->GetFile()) + ": " +
                                            CZnPlayerStage::StateName(player->GetStage())));
}
