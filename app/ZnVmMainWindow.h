#pragma once
// The hidden main window on the main thread: it carries the tray icon with its
// menu, opens the main frame and a pending link once the modules run, and ends the
// program from the menu. Without a display there is no icon; the rest still works.
#include "platform/Window.h"
#include "ui/ZnDisplayCommand.h"

#include <cstdint>
#include <string>
#include <vector>

class CZnDisplayBackend;

class CZnVmMainWindow {
public:
    static constexpr uint32_t kTimerRefresh = 105;  // icon and tip, every second
    static constexpr uint32_t kTimerTick = 117;     // pending actions, every 100 ms
    static constexpr int32_t kCommandExit = 32838;
    static constexpr int32_t kCommandChannels = 32839;
    static constexpr int32_t kCommandSearch = 32840;
    static constexpr int32_t kCommandOptions = 32841;
    static constexpr int32_t kIconStopped = 314;
    static constexpr int32_t kIconConnected = 128;
    static constexpr int32_t kIconNotConnected = 306;
    static constexpr size_t kMaxTipLength = 127;
    static constexpr int32_t kMenuPopups = 208;
    static constexpr size_t kTrayPopup = 2;

    // The tray popup of the popup menus, localized under "Popups".
    static std::vector<ZnMenuItemSpec> LoadTrayMenu();

    // The icon for the modules' state and the network state (0..11).
    static int32_t ChooseIcon(bool modulesRunning, int32_t netState);
    // "Velmora\r\nNet State: <state>", and while no network is joined and a boot
    // host failed (`note`, the log's line) a line that says so in the user's
    // words; cut to kMaxTipLength characters.
    static std::u16string FormatTip(int32_t netState, const std::u16string& note = {});

    CZnVmMainWindow() = default;
    ~CZnVmMainWindow();

    // Before Create: what the command line asks of the running program.
    void SetShowMainFrameWhenReady(bool show) { m_showMainFrameWhenReady = show; }
    void SetPendingLink(std::u16string link) { m_pendingLink = std::move(link); }

    // Creates the window on the calling thread, which must pump its messages.
    // The display, when given, shows the tray icon.
    bool Create(CZnDisplayBackend* display);
    void Destroy();
    platform::HWND GetWindow() const { return m_hwnd; }
    bool IsExiting() const { return m_exiting; }

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);
    void OnTimer(uint32_t id);
    void OnCommand(int32_t command);
    void OnExit();
    void ShowTray();
    // Posts an empty request to the app module thread; false when it does not run.
    static bool PostToAppModule(platform::UINT message);

    platform::HWND m_hwnd = 0;
    CZnDisplayBackend* m_display = nullptr;
    bool m_showMainFrameWhenReady = true;
    std::u16string m_pendingLink;
    bool m_exiting = false;
    bool m_quitPosted = false;
    bool m_iconAdded = false;
    int32_t m_icon = 0;
    std::u16string m_tip;
    std::vector<ZnMenuItemSpec> m_trayMenu;
};
