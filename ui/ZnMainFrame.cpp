/*
 * Runs the program's main window: it builds the menu bar, toolbar, status bar and view, keeps
 * command states in step with the view, and turns a close into hiding. Proc receives the messages
 * and hands them to the On... methods; commands the frame does not handle go on to the view.
 * Changes reach the display as submitted commands or through m_mirror, which exists only from
 * OnCreate to OnDestroy, so most methods return early without it. Closing minimises the frame
 * first, and a timer hides it later. Toolbar visibility and the two factories are shared by all
 * frames.
 */
#include "ui/ZnMainFrame.h"
#include "ui/ZnModuleRequests.h"

#include "core/ZnAppProfile.h"
#include "core/ZnCustomThread.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamMessage.h"
#include "core/ZnStringUtils.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "platform/Window.h"
#include "platform/WindowObject.h"
#include "resources/ZnSettingsDefaults.h"
#include "ui/ZnCommandTexts.h"
#include "ui/ZnDisplayBackend.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnFrameClient.h"
#include "ui/ZnFrameDialogSet.h"
#include "ui/ZnFrameViewClient.h"
#include "ui/ZnMenuResource.h"
#include "ui/ZnWindowMirror.h"

#include <algorithm>
#include <mutex>

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

constexpr const char16_t* kClassName = u"ZnMainFrame";
constexpr int32_t kMenuId = 128;
constexpr int32_t kTitleString = 128;
constexpr int32_t kReadyString = 57345;
constexpr int32_t kStillRunningString = 10120;
// The bar heights LayOutMainFrame takes off the client area, in the same units as the frame's
// rectangle.
constexpr int32_t kMenuBarHeight = 24;
constexpr int32_t kToolbarHeight = 40;
constexpr int32_t kStatusBarHeight = 22;

// Toolbar 128, in order (0: a separator).
struct ToolButton {
    int32_t id;
    const char16_t* text;
};
constexpr ToolButton kToolbarButtons[] = {
    {32789, u"Open Player"}, {32790, u"Stop"}, {32842, u"Lock"}, {32843, u"Unlock"}, {32794, u"Delete"},
    {0, u""}, {32822, u"Refresh"}, {32867, u"Search"}, {0, u""}, {32865, u"Configuration"},
};

// Accelerator table 128.
constexpr ToolButton kAccelerators[] = {
    {32836, u"Ctrl+T"}, {32789, u"Ctrl+P"}, {32822, u"F5"},     {32830, u"Ctrl+C"},
    {32831, u"Ctrl+V"}, {32794, u"Delete"}, {32826, u"Ctrl+A"},
};

// Process-wide, as the toolbar's visibility outlives one frame.
bool g_toolbarVisible = true;

// The commands that act on the selected channels: enabled only while they can act
// on the selection (the row commands: while a selected channel's state allows them).
constexpr int32_t kSelectionCommands[] = {32789, 32835, 32834, 32836, 32790, 32794, 32842, 32843, 32793, 32830};

// Guards both factories, which may be set on one thread while a frame is constructed on another.
std::mutex g_factoriesLock;
CZnMainFrame::ClientFactory& ClientFactoryRef() {
    // Allocated once and never deleted, so the factory stays usable while other static objects are
    // destroyed at exit.
    static auto* factory = new CZnMainFrame::ClientFactory;
    return *factory;
}
CZnMainFrame::DialogsFactory& DialogsFactoryRef() {
    static auto* factory = new CZnMainFrame::DialogsFactory;
    return *factory;
}

// Converts a menu tree level by level, calling itself for each node's children. Nodes with id 0
// name no command and get no prompt.
std::vector<ZnMenuItemSpec> ToMenuBar(const std::vector<ZnMenuNode>& nodes) {
    std::vector<ZnMenuItemSpec> items;
    for (const ZnMenuNode& node : nodes) {
        ZnMenuItemSpec item;
        item.id = node.id;
        item.popup = node.popup;
        item.text = node.text;
        if (node.id != 0)
            item.prompt = CommandPrompt(node.id);
        item.items = ToMenuBar(node.items);
        items.push_back(std::move(item));
    }
    return items;
}

bool DiagnosisEnabled() {
    ZnAppProfile& profile = GetAppProfile();
    const settings_defaults::Entry& entry = settings_defaults::Get(settings_defaults::kMainWindow, u"EnableDiagnosis");
    std::u16string text;
    {
        // The profile lock covers only the read; the text is parsed after it is released.
        const auto guard = profile.LockForReading();
        profile.ReadString(text, ZnSettingsStore::kHiveCurrentUser, entry.section, entry.key, u"");
    }
    return ParseBoolText(text, entry.defaultValue) == 1;
}

} // namespace

// Stacks the bars from the top and bottom edges and leaves the rest to the client area. At 640 x
// 480 with both bars, the menu bar takes 0 to 24, the toolbar 24 to 64, the status bar 458 to 480,
// and the client is 394 high. Each bar is cut to the height still left, so nothing turns negative:
// at height 50 the toolbar gets 26, the status bar and client 0. A hidden bar keeps the default
// rectangle.
ZnMainFrameLayout LayOutMainFrame(int32_t width, int32_t height, bool toolbarVisible, bool statusBarVisible) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    ZnMainFrameLayout layout;
    layout.menuBar = {0, 0, width, std::min(kMenuBarHeight, height)};
    int32_t top = layout.menuBar.height;
    if (toolbarVisible) {
        layout.toolbar = {0, top, width, std::min(kToolbarHeight, height - top)};
        top += layout.toolbar.height;
    }
    int32_t bottom = height;
    if (statusBarVisible) {
        const int32_t statusHeight = std::min(kStatusBarHeight, height - top);
        bottom -= statusHeight;
        layout.statusBar = {0, bottom, width, statusHeight};
    }
    layout.client = {0, top, width, bottom - top};
    return layout;
}

// On a 1920 x 1080 desktop at 0, 0 the centre is 960, 540, which puts the frame at 640, 300. The
// size is fixed, so on a desktop smaller than 640 x 480 the frame starts outside its left or top
// edge.
ZnRect CenteredMainFrameRect(const ZnRect& desktop) {
    const int32_t centerX = desktop.x + desktop.width / 2;
    const int32_t centerY = desktop.y + desktop.height / 2;
    return ZnRect{centerX - 320, centerY - 240, 640, 480};
}

const char* CZnMainFrame::StateName(State state) {
    switch (state) {
    case State::kHidden: return "hidden";
    case State::kVisible: return "visible";
    case State::kClosing: return "closing";
    }
    return "?";
}

// Affects only frames constructed afterwards; an empty factory brings back the default view.
void CZnMainFrame::SetClientFactory(ClientFactory factory) {
    std::lock_guard lock(g_factoriesLock);
    ClientFactoryRef() = std::move(factory);
}

void CZnMainFrame::SetDialogsFactory(DialogsFactory factory) {
    std::lock_guard lock(g_factoriesLock);
    DialogsFactoryRef() = std::move(factory);
}

// The factories run while the lock is held, so they must not set a factory or construct another
// frame. A factory may return null: the other methods test m_client and m_dialogs before using
// them.
CZnMainFrame::CZnMainFrame() {
    std::lock_guard lock(g_factoriesLock);
    // The channel manager view unless another client was chosen.
    m_client = ClientFactoryRef() ? ClientFactoryRef()() : std::make_unique<CZnFrameViewClient>();
    // The program's Tools and Help windows unless others were chosen.
    m_dialogs = DialogsFactoryRef() ? DialogsFactoryRef()() : std::make_unique<CZnFrameDialogSet>();
}

// The window must go while the members still exist, because WM_DESTROY leads to OnDestroy, which
// uses the view and the mirror.
CZnMainFrame::~CZnMainFrame() { DestroyFrame(); }

// Fails when the class could not be registered, the frame is already open or no display is set.
// Registration is tried once per process and its result kept.
bool CZnMainFrame::CreateFrame(const ZnRect& rect) {
    static const bool registered = RegisterWindowClass(kClassName, &CZnMainFrame::Proc);
    if (!registered || IsOpen() || !GetDisplayBackend())
        return false;
    // Stored before the window is created, because WM_CREATE arrives during CreateWindowExW and
    // OnCreate lays out the frame from it.
    m_rect = rect;
    const std::u16string title = GetLocalizedString(kTitleString);
    const HWND hwnd = platform::CreateWindowExW(0, kClassName, title.c_str(), 0, 0, this);
    if (!hwnd)
        return false;
    ShowNormal();
    return true;
}

bool CZnMainFrame::IsOpen() const { return GetWindow() && platform::IsWindow(GetWindow()); }

// May be called repeatedly or without a window. The handle is cleared only after DestroyWindow,
// since OnDestroy still needs it to stop the timer.
void CZnMainFrame::DestroyFrame() {
    if (IsOpen())
        platform::DestroyWindow(GetWindow());
    SetWindow(0);
}

// Hidden takes precedence: a frame that is not visible is never reported as closing.
CZnMainFrame::State CZnMainFrame::GetState() const {
    if (!m_visible)
        return State::kHidden;
    return m_closing ? State::kClosing : State::kVisible;
}

// Sends a command that needs no more than a kind and a control. It does nothing before OnCreate
// has made the mirror or after OnDestroy has dropped it.
void CZnMainFrame::Submit(ZnDisplayCommand::Kind kind, int32_t control) {
    CZnDisplayBackend* display = GetDisplayBackend();
    if (!display || !m_mirror)
        return;
    ZnDisplayCommand command;
    command.kind = kind;
    command.window = GetWindow();
    command.control = control;
    SubmitIfLive(*display, std::move(command));
}

void CZnMainFrame::ShowNormal() {
    if (!m_mirror)
        return;
    // A minimised frame needs the restore command as well as being shown, and Restore does both.
    if (m_minimized) {
        Restore();
        return;
    }
    SetVisible(true);
}

void CZnMainFrame::Restore() {
    if (!m_mirror)
        return;
    SetVisible(true);
    if (m_minimized) {
        // Cleared at once instead of waiting for the display's resize message, so a second call
        // sends no second restore.
        m_minimized = false;
        Submit(ZnDisplayCommand::Kind::kRestore);
    }
}

// Uses m_mirror unchecked, so callers must make sure it exists. OnTimer relies on m_visible for
// this, which OnDestroy clears together with the mirror.
void CZnMainFrame::SetVisible(bool visible) {
    m_visible = visible;
    m_mirror->Show(visible);
    // Command states are not refreshed on idle while the frame is hidden, so they are brought up
    // to date as it appears.
    if (visible)
        UpdateSelectionCommands();
    else
        platform::KillTimer(GetWindow(), kCloseTimer);  // nothing left to hide
    if (m_client)
        m_client->SetFrameShown(visible);
}

void CZnMainFrame::BringToForeground() { Submit(ZnDisplayCommand::Kind::kBringToFront); }

// Sends the state only when it changes, which lets UpdateSelectionCommands run after every batch
// of messages without flooding the display.
void CZnMainFrame::UIEnable(int32_t command, bool enable) {
    CommandState& state = m_commandStates[command];
    if (state.enabled == enable)
        return;
    state.enabled = enable;
    SendCommandState(command);
}

void CZnMainFrame::UISetCheck(int32_t command, bool check) {
    CommandState& state = m_commandStates[command];
    if (state.checked == check)
        return;
    state.checked = check;
    SendCommandState(command);
}

// A command whose state was never set counts as enabled, and in IsUIChecked as unchecked.
bool CZnMainFrame::IsUIEnabled(int32_t command) const {
    const auto it = m_commandStates.find(command);
    return it == m_commandStates.end() || it->second.enabled;
}

bool CZnMainFrame::IsUIChecked(int32_t command) const {
    const auto it = m_commandStates.find(command);
    return it != m_commandStates.end() && it->second.checked;
}

// One display command carries both flags, so a change to either sends the other's current value
// along.
void CZnMainFrame::SendCommandState(int32_t command) {
    CZnDisplayBackend* display = GetDisplayBackend();
    if (!display || !m_mirror)
        return;
    const CommandState& state = m_commandStates[command];
    ZnDisplayCommand update;
    update.kind = ZnDisplayCommand::Kind::kSetCommandState;
    update.window = GetWindow();
    update.control = command;
    update.enabled = state.enabled;
    update.checked = state.checked;
    SubmitIfLive(*display, std::move(update));
}

bool CZnMainFrame::PreTranslateMessage(platform::MSG* msg) {
    // The accelerators are the display's (they arrive as commands); then the view's filter.
    return m_client && m_client->GetClientWindow() && m_client->PreTranslateMessage(msg);
}

// Builds the frame's contents during WM_CREATE; without a display it returns -1 to refuse the
// window. A missing menu or a view that cannot be created only raises a diagnostic flag, and the
// frame opens without it.
LRESULT CZnMainFrame::OnCreate() {
    CZnDisplayBackend* display = GetDisplayBackend();
    if (!display)
        return -1;
    const HWND hwnd = GetWindow();
    // Made first, because SendCommandState, ShowControl and LayOut do nothing without it and the
    // initial states set below would not reach the display.
    m_mirror = std::make_unique<CZnWindowMirror>(*display, hwnd);
    const ZnMainFrameLayout layout = LayOutMainFrame(m_rect.width, m_rect.height, g_toolbarVisible, true);
    m_mirror->Create(GetLocalizedString(kTitleString), m_rect,
                     {{kStatusBarControl, ZnControlKind::kLabel, layout.statusBar, GetLocalizedString(kReadyString)}});

    // The menu bar, localized under "Main".
    std::optional<std::vector<ZnMenuNode>> menu = LoadMenuResource(kMenuId);
    // An empty menu stands in, so the steps below need no special case.
    if (!menu) {
        ZN_DEBUG_FLAG("main frame menu missing from the resources");
        menu.emplace();
    }
    LocalizeMenuByName(*menu, u"Main");
    ZnDisplayCommand menuBar;
    menuBar.kind = ZnDisplayCommand::Kind::kSetMenuBar;
    menuBar.window = hwnd;
    menuBar.control = kMenuBarControl;
    menuBar.menu = ToMenuBar(*menu);
    menuBar.value = kStatusBarControl;
    SubmitIfLive(*display, std::move(menuBar));

    ZnDisplayCommand toolbar;
    toolbar.kind = ZnDisplayCommand::Kind::kSetToolbar;
    toolbar.window = hwnd;
    toolbar.control = kToolbarControl;
    // A separator has id 0 and gets an empty text instead of a command name.
    for (const ToolButton& button : kToolbarButtons)
        toolbar.menu.push_back({button.id, button.id ? CommandShortName(button.id, button.text) : u""});
    SubmitIfLive(*display, std::move(toolbar));

    ZnDisplayCommand accelerators;
    accelerators.kind = ZnDisplayCommand::Kind::kSetAccelerators;
    accelerators.window = hwnd;
    for (const ToolButton& key : kAccelerators)
        accelerators.menu.push_back({key.id, key.text});
    SubmitIfLive(*display, std::move(accelerators));
    // The toolbar may have been switched off in an earlier frame, as its visibility is kept for
    // the whole process.
    if (!g_toolbarVisible)
        ShowControl(kToolbarControl, false);

    // The view fills the client area.
    if (m_client && !m_client->CreateClient(hwnd, layout.client)) {
        ZN_DEBUG_FLAG("main frame view not created");
        // Dropping the view makes the later m_client tests fail, which leaves the selection
        // commands disabled.
        m_client.reset();
    }

    UISetCheck(kCmdToolbar, g_toolbarVisible);
    UISetCheck(kCmdStatusBar, true);
    UIEnable(kCmdVideo, false);
    UIEnable(kCmdCollection, false);
    UIEnable(kCmdConfiguration, false);
    UIEnable(kCmdDiagnosis, DiagnosisEnabled());
    // Comes after the view is created, since the view decides which selection commands are enabled
    // and checked.
    UpdateSelectionCommands();
    LayOut();

    // Done last, so the message loop calls OnIdle and PreTranslateMessage only on a finished
    // frame; OnDestroy undoes it first.
    RegisterWithMessageLoop();
    return 0;
}

// Takes the frame apart in reverse: the message loop lets go first, then the timer stops, then the
// view goes, and the mirror last. The state flags are reset so that the same object can open a
// window again, but the notice about closing is not repeated.
void CZnMainFrame::OnDestroy() {
    UnregisterFromMessageLoop();
    platform::KillTimer(GetWindow(), kCloseTimer);
    if (m_client)
        m_client->DestroyClient();
    m_mirror.reset();  // the display's window goes with it
    m_visible = false;
    m_minimized = false;
    m_closing = 0;
}

// Closing does not destroy the window. It minimises the frame and starts a timer, and OnTimer
// hides the frame once kHideAfterMs has passed. A hidden frame ignores the request.
void CZnMainFrame::OnClose() {
    if (!m_visible)
        return;
    // The first close says where the program went; later ones do not.
    if (!m_closeNoticeShown) {
        m_closeNoticeShown = true;
        if (CZnDisplayBackend* display = GetDisplayBackend()) {
            ZnDisplayCommand notice;
            notice.kind = ZnDisplayCommand::Kind::kTrayMessage;
            notice.items = {GetLocalizedString(kTitleString)};
            notice.text = GetLocalizedString(kStillRunningString);
            display->Submit(std::move(notice));
        }
    }
    m_closing = 1;
    // A further close while the frame is still visible starts the wait anew.
    m_closeTime = platform::GetTickCount();
    // The tick hides the frame once it has been minimised a moment.
    platform::SetTimer(GetWindow(), kCloseTimer, kCloseTimerMs);
    if (!m_minimized) {
        // Set here without waiting for the display's resize message, because OnTimer hides only a
        // minimised frame. One that is already minimised needs no command but is still hidden by
        // the timer.
        m_minimized = true;
        Submit(ZnDisplayCommand::Kind::kMinimize);
    }
}

// Copies the view's answers into the command states. Without a view every command listed here
// becomes disabled or unchecked.
void CZnMainFrame::UpdateSelectionCommands() {
    for (int32_t command : kSelectionCommands)
        UIEnable(command, m_client && m_client->IsCommandEnabled(command));
    for (const auto& mode : CZnVelmoraView::kViewModeCommands)
        UISetCheck(mode.command, m_client && m_client->IsCommandChecked(mode.command));
    for (const auto& sort : CZnVelmoraView::kSortCommands)
        UISetCheck(sort.command, m_client && m_client->IsCommandChecked(sort.command));
    for (int32_t command :
         {CZnVelmoraView::kCmdSortAuto, CZnVelmoraView::kCmdSortAscending, CZnVelmoraView::kCmdSortDescending})
        UISetCheck(command, m_client && m_client->IsCommandChecked(command));
}

// The commands' states follow the view's selection and channels, which change
// only through the messages this thread handles: they are brought up to date
// whenever the thread has handled what came, not on a tick.
bool CZnMainFrame::OnIdle(int) {
    if (m_visible)
        UpdateSelectionCommands();
    return false;
}

// Runs on each tick of the close timer. It stops the timer when no close is pending; otherwise it
// waits until the frame is minimised and has been closing long enough.
void CZnMainFrame::OnTimer() {
    UpdateSelectionCommands();
    if (!m_closing) {
        platform::KillTimer(GetWindow(), kCloseTimer);
        return;
    }
    // A frame restored during the wait is not hidden by this tick.
    if (!m_minimized || !m_visible)
        return;
    if (platform::TickElapsed(platform::GetTickCount(), m_closeTime) < kHideAfterMs)
        return;
    // Hiding also stops the timer, so no further tick is needed once the flag is cleared.
    SetVisible(false);
    m_closing = 0;
}

void CZnMainFrame::OnSize(WPARAM kind, LPARAM size) {
    m_minimized = kind == platform::SIZE_MINIMIZED;
    // The size that comes with minimising is ignored, so m_rect keeps the last normal size for
    // later layouts.
    if (m_minimized)
        return;
    m_rect.width = int32_t(platform::LOWORD(WPARAM(size)));
    m_rect.height = int32_t(platform::HIWORD(WPARAM(size)));
    LayOut();
}

// Places the parts for the current size and bar visibility. A hidden bar is not moved; the toggles
// call this after showing one, which gives it its place then.
void CZnMainFrame::LayOut() {
    if (!m_mirror)
        return;
    const ZnMainFrameLayout layout =
        LayOutMainFrame(m_rect.width, m_rect.height, g_toolbarVisible, m_statusBarVisible);
    m_mirror->Move(kMenuBarControl, layout.menuBar);
    if (g_toolbarVisible)
        m_mirror->Move(kToolbarControl, layout.toolbar);
    if (m_statusBarVisible)
        m_mirror->Move(kStatusBarControl, layout.statusBar);
    if (m_client && m_client->GetClientWindow())
        m_client->MoveClient(layout.client);
}

void CZnMainFrame::ShowControl(int32_t control, bool visible) {
    if (m_mirror)
        m_mirror->ShowControl(control, visible);
}

// The layout comes last because it reads the new flag: showing the toolbar takes up to 40 from the
// top of the client area, and hiding it gives that back. ToggleStatusBar works the same way at the
// bottom.
void CZnMainFrame::ToggleToolbar() {
    g_toolbarVisible = !g_toolbarVisible;
    ShowControl(kToolbarControl, g_toolbarVisible);
    UISetCheck(kCmdToolbar, g_toolbarVisible);
    LayOut();
}

void CZnMainFrame::ToggleStatusBar() {
    m_statusBarVisible = !m_statusBarVisible;
    ShowControl(kStatusBarControl, m_statusBarVisible);
    UISetCheck(kCmdStatusBar, m_statusBarVisible);
    LayOut();
}

// Returns true when the command belongs to the frame, even if nothing could be done, for example
// without dialogs. False makes Proc pass it on to the view.
bool CZnMainFrame::OnCommand(int32_t command, LPARAM lParam) {
    switch (command) {
    case kCmdStatistics:
        if (m_dialogs)
            m_dialogs->ShowStatistics(GetWindow());
        return true;
    case kCmdConfiguration: return true;
    case kCmdDiagnosis:
        // Runs only when the command is enabled and the input came with Shift held; otherwise the
        // command is swallowed without effect.
        if (IsUIEnabled(kCmdDiagnosis) && (lParam & kInputShift) && m_dialogs)
            m_dialogs->RunDiagnosis(GetWindow());
        return true;
    case kCmdSearch: {
        // The frame opens no search window itself but posts a request to the app module's thread,
        // so that module must be running.
        CZnBaseModuleThread* app = GetRunningModule(CZnGlobalModuleThread::kAppModule);
        if (!app) {
            ZN_DEBUG_FLAG("search asked for while the app module does not run");
            return true;
        }
        CZnCustomThread::PostParamMessage(app, UINT(MSG_OPEN_SEARCH_DIALOG_REQUEST), new CZnParamMessage);
        return true;
    }
    case kCmdAbout:
        if (m_dialogs)
            m_dialogs->RunAbout(GetWindow());
        return true;
    // Posted, not called directly, so OnClose runs after this command has returned and takes the
    // same path as any other close.
    case kCmdClose: platform::PostMessageW(GetWindow(), platform::WM_CLOSE, 0, 0); return true;
    case kCmdToolbar: ToggleToolbar(); return true;
    case kCmdStatusBar: ToggleStatusBar(); return true;
    default: return false;
    }
}

LRESULT CZnMainFrame::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = platform::WindowObjectOf<CZnMainFrame>(hwnd, message, lParam);
    // No frame is tied to the window for this message, so default handling applies.
    if (!self)
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    // The handle is stored first, as OnCreate reads it through GetWindow.
    case platform::WM_CREATE: self->SetWindow(hwnd); return self->OnCreate();
    case platform::WM_DESTROY: self->OnDestroy(); return 0;
    case platform::WM_CLOSE: self->OnClose(); return 0;
    case platform::WM_TIMER:
        if (wParam == kCloseTimer)
            self->OnTimer();
        return 0;
    case MSG_DISPLAY_INPUT:
        // The body is owned here and freed when the statement ends, including for input other than
        // a resize, which the frame ignores.
        if (std::unique_ptr<CZnParamMessageWithDisplayInput> body = TakeDisplayInput(wParam);
            body && body->input.kind == ZnDisplayInput::Kind::kResize) {
            const ZnRect& size = body->input.rect;
            // Width and height are packed as in WM_SIZE, width in the low word and height in the
            // high word, and OnSize unpacks them as 16-bit values.
            self->OnSize(WPARAM(body->input.value),
                         platform::MAKELPARAM(platform::UINT(size.width), platform::UINT(size.height)));
        }
        return 0;
    case platform::WM_COMMAND:
        if (self->OnCommand(int32_t(platform::LOWORD(wParam)), lParam))
            return 0;
        // The view gets the command unchanged and its result is returned to the sender.
        if (self->m_client && self->m_client->GetClientWindow())
            return platform::SendMessageW(self->m_client->GetClientWindow(), message, wParam, lParam);
        return 0;
    default:
        // A refresh is passed on to the view and then still gets default handling, like the other
        // messages that end up here.
        if (message == UINT(MSG_REFRESH_WINDOW_NOTIFY)) {
            if (self->m_client && self->m_client->GetClientWindow())
                platform::SendMessageW(self->m_client->GetClientWindow(), message, wParam, lParam);
        }
        return platform::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
