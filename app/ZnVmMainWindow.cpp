/*
 * Drives the tray icon and the start-up's pending actions from two timers of a hidden window. The
 * fast tick puts up the icon and hands the main frame request and the link to the app module,
 * trying again until the modules run; the slow refresh then resubmits the icon when its image or
 * tip has changed. Menu commands, WM_CLOSE and the exit message all end in OnExit, which posts
 * WM_QUIT; the window itself stays until Destroy. The display is reached only through submitted
 * commands.
 */
#include "app/ZnVmMainWindow.h"
#include "ui/ZnModuleRequests.h"

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/WindowObject.h"
#include "platform/MessageQueue.h"
#include "platform/Timer.h"
#include "ui/ZnDisplayBackend.h"
#include "ui/ZnMenuResource.h"

#include <memory>

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr const char16_t* kClassName = u"ZNLMWWINCLASS";
constexpr const char16_t* kInstanceProperty = u"VELMORA_MAIN_WINDOW_PROP_NAME_1.0.0028";
constexpr int32_t kStringProgramName = 10005;
constexpr int32_t kStringNetState = 10052;
constexpr int32_t kStringBootHostsSilent = 10097;

// An id without a text yields an empty string, so the English fallback keeps the tip readable when
// the string resources lack it.
std::u16string TextOr(int32_t id, const char16_t* fallback) {
    std::u16string text = GetLocalizedString(id);
    return text.empty() ? std::u16string(fallback) : text;
}

bool ModulesRunning() { return GetGlobalModuleThread().GetState() == CZnBaseModuleThread::kRunning; }

// The guard is destroyed after the return value has been made, so the profile is read entirely
// under its lock and the caller holds no lock afterwards. NetNote works the same way.
int32_t NetState() {
    ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForReading();
    return profile.GetNetworkState();
}

std::u16string NetNote() {
    ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForReading();
    return profile.GetNetworkNote();
}

} // namespace

std::vector<ZnMenuItemSpec> CZnVmMainWindow::LoadTrayMenu() {
    std::optional<std::vector<ZnMenuNode>> popups = LoadMenuResource(kMenuPopups);
    // The tray popup has index 2, so at least three popups are needed. Otherwise a menu with Exit
    // alone is returned, which leaves the user a way to end the program.
    if (!popups || popups->size() <= kTrayPopup) {
        ZN_DEBUG_FLAG("tray menu missing from the resources");
        return {{kCommandExit, u"Exit"}};
    }
    // Localized before flattening, so that the items taken from the popup carry the translated
    // texts.
    LocalizeMenuByName(*popups, u"Popups");
    std::vector<ZnMenuItemSpec> items = FlattenPopup((*popups)[kTrayPopup]);
    // The images beside the items.
    constexpr std::pair<int32_t, int32_t> kItemIcons[] = {
        {kCommandSearch, 229}, {kCommandChannels, 128}, {kCommandOptions, 255}, {kCommandExit, 268}};
    for (ZnMenuItemSpec& item : items) {
        // Options has no window of its own: shown, but not offered.
        item.enabled = item.id != kCommandOptions;
        for (const auto& [command, icon] : kItemIcons)
            if (item.id == command)
                item.icon = icon;
    }
    return items;
}

// Stopped modules outrank the network state: with modules running, 1 gives the not-connected icon,
// 2 to 11 the connected one, and 12 the not-connected one again; without them each value gives the
// stopped icon.
int32_t CZnVmMainWindow::ChooseIcon(bool modulesRunning, int32_t netState) {
    if (!modulesRunning)
        return kIconStopped;
    return netState >= 2 && netState <= 11 ? kIconConnected : kIconNotConnected;
}

// Builds the tip from the program name and the state line. With state 1 and a note that isn't
// empty a third line follows; from state 2 on the note is ignored, so an old failure doesn't show
// once a network is joined.
std::u16string CZnVmMainWindow::FormatTip(int32_t netState, const std::u16string& note) {
    std::u16string tip = TextOr(kStringProgramName, u"Velmora") + u"\r\n" + TextOr(kStringNetState, u"Net State") +
                         u": " + FormatNetStateText(netState);
    // The note's words are the Kad log's (host, port, outcome; they go to the
    // standard error): the tip says in the user's words what they mean.
    if (netState < 2 && !note.empty())
        tip += u"\r\n" + TextOr(kStringBootHostsSilent, u"No boot host of the network answers; check the connection.");
    if (tip.size() > kMaxTipLength)
        tip.resize(kMaxTipLength);
    return tip;
}

CZnVmMainWindow::~CZnVmMainWindow() { Destroy(); }

bool CZnVmMainWindow::Create(CZnDisplayBackend* display) {
    // The class is registered once per process, at the first call; the result is kept, so a failed
    // registration makes later calls fail too.
    static const bool registered = [] {
        platform::WNDCLASSW windowClass;
        windowClass.style = platform::CS_HREDRAW | platform::CS_VREDRAW | platform::CS_DBLCLKS;
        windowClass.lpfnWndProc = &CZnVmMainWindow::Proc;
        windowClass.lpszClassName = kClassName;
        return platform::RegisterClassW(windowClass) != 0;
    }();
    // A second call while the window exists is refused and leaves the display pointer unchanged.
    if (!registered || m_hwnd)
        return false;
    // Set before the window is created, so the display is in place before a message can need it.
    m_display = display;
    m_hwnd = platform::CreateWindowExW(0, kClassName, u"", 0, 0, this);
    return m_hwnd != 0;
}

// Can be called repeatedly: the quit path calls it while the display still exists, and the
// destructor's later call then finds m_hwnd at 0. DestroyWindow leads to WM_DESTROY, where the
// icon is withdrawn.
void CZnVmMainWindow::Destroy() {
    if (m_hwnd && platform::IsWindow(m_hwnd))
        platform::DestroyWindow(m_hwnd);
    m_hwnd = 0;
}

LRESULT CZnVmMainWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnVmMainWindow>(hwnd, message, lParam);
    switch (message) {
    case platform::WM_CREATE: {
        // Stored here already, because WM_CREATE arrives while CreateWindowExW is still running
        // and Create has not yet assigned its result.
        self->m_hwnd = hwnd;
        platform::SetTimer(hwnd, kTimerRefresh, 1000);
        platform::SetTimer(hwnd, kTimerTick, 100);
        platform::SetPropW(hwnd, kInstanceProperty, 1);
        return 0;
    }
    case platform::WM_TIMER:
        if (self)
            self->OnTimer(uint32_t(wParam));
        return 0;
    case platform::WM_COMMAND:
        if (self)
            self->OnCommand(int32_t(platform::LOWORD(wParam)));
        return 0;
    // Closing doesn't destroy the window; it posts the exit message, so the exit runs from the
    // message loop like any other request.
    case platform::WM_CLOSE: platform::PostMessageW(hwnd, MSG_EXIT_APPLICATION, 0, 0); return 0;
    case MSG_EXIT_APPLICATION:
        if (self)
            self->OnExit();
        return 0;
    // Tells the sender whether the request could be posted: 0 when the app module runs, -1 when it
    // doesn't.
    case MSG_ACTIVATE_INSTANCE_REQUEST: return PostToAppModule(MSG_SHOW_MAIN_FRAME_REQUEST) ? 0 : -1;
    case platform::WM_DESTROY:
        // The display is told only if an icon was put up; clearing the flag also stops the refresh
        // from submitting it again.
        if (self && self->m_iconAdded && self->m_display) {
            ZnDisplayCommand command;
            command.kind = ZnDisplayCommand::Kind::kDestroy;
            command.window = hwnd;
            self->m_display->Submit(std::move(command));
            self->m_iconAdded = false;
        }
        return 0;
    default: return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

bool CZnVmMainWindow::PostToAppModule(UINT message) {
    CZnBaseModuleThread* app = GetRunningModule(CZnGlobalModuleThread::kAppModule);
    if (!app) {
        ZN_DEBUG_FLAG("main window request while the modules do not run");
        return false;
    }
    // Each request gets a fresh empty body, whose pointer is handed on with the post and not freed
    // here.
    return CZnCustomThread::PostParamMessage(app, message, new CZnParamMessage);
}

void CZnVmMainWindow::OnTimer(uint32_t id) {
    if (id == kTimerRefresh) {
        if (!m_iconAdded)
            return;
        const int32_t icon = ChooseIcon(ModulesRunning(), NetState());
        const std::u16string tip = FormatTip(NetState(), NetNote());
        // Submits only on a change, so a steady state costs the display nothing although the timer
        // fires each second.
        if (icon != m_icon || tip != m_tip) {
            m_icon = icon;
            m_tip = tip;
            ShowTray();
        }
        return;
    }
    if (id != kTimerTick || m_exiting)
        return;
    // ModulesRunning comes first so that waiting for the start doesn't write a debug flag every
    // 100 ms. The wish is cleared only after a successful post, otherwise the next tick tries
    // again.
    if (m_showMainFrameWhenReady && ModulesRunning() && PostToAppModule(MSG_SHOW_MAIN_FRAME_REQUEST))
        m_showMainFrameWhenReady = false;
    const int32_t state = GetGlobalModuleThread().GetState();
    // The icon appears while the modules are still starting, with the stopped image; the refresh
    // replaces it once they run. The flag is set last and lets the refresh begin its work.
    if (!m_iconAdded && m_display && (state == CZnBaseModuleThread::kStarting || state == CZnBaseModuleThread::kRunning)) {
        m_icon = kIconStopped;
        m_tip = FormatTip(NetState(), NetNote());
        ShowTray();
        m_iconAdded = true;
    }
    if (!m_pendingLink.empty() && ModulesRunning()) {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // Without an app module the link is kept for a later tick.
        if (CZnBaseModuleThread* app = global.GetModule(CZnGlobalModuleThread::kAppModule)) {
            auto request = std::make_unique<CZnParamMessage>();
            request->SetParamString(PARAM_NAME, m_pendingLink);
            request->SetParamUInt(PARAM_OPEN_PLAYER, 1);
            CZnCustomThread::PostParamMessage(app, MSG_OPEN_LINK_REQUEST, request.release());
            m_pendingLink.clear();
        }
    }
    // The start-up's work done (the icon shown, the channel manager and the link
    // handed on), the tick rests; the refresh keeps the icon current.
    if ((m_iconAdded || !m_display) && !m_showMainFrameWhenReady && m_pendingLink.empty())
        platform::KillTimer(m_hwnd, kTimerTick);
}

void CZnVmMainWindow::ShowTray() {
    if (!m_display)
        return;
    ZnDisplayCommand command;
    command.kind = ZnDisplayCommand::Kind::kSetTray;
    command.window = m_hwnd;
    command.control = m_icon;
    command.text = m_tip;
    // A left click or double click on the icon brings back the channel manager.
    command.value = kCommandChannels;
    // Loaded at the first show and kept, since icon and tip changes send the menu along each time.
    if (m_trayMenu.empty())
        m_trayMenu = LoadTrayMenu();
    command.menu = m_trayMenu;
    m_display->Submit(std::move(command));
}

void CZnVmMainWindow::OnCommand(int32_t command) {
    switch (command) {
    case kCommandSearch: PostToAppModule(MSG_OPEN_SEARCH_DIALOG_REQUEST); break;
    case kCommandChannels: PostToAppModule(MSG_SHOW_MAIN_FRAME_REQUEST); break;
    case kCommandExit: OnExit(); break;
    default: break;
    }
}

// Must run on the main thread, because PostQuitMessage addresses the queue of the calling thread.
void CZnVmMainWindow::OnExit() {
    // The main thread's loop ends; the program then stops the modules through
    // the helper thread and waits for it.
    if (m_exiting)
        return;
    // From here on the tick starts nothing new, and a second exit request, such as a close after
    // the menu's Exit, returns early.
    m_exiting = true;
    if (!m_quitPosted) {
        m_quitPosted = true;
        platform::PostQuitMessage(0);
    }
}
