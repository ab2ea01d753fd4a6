#pragma once
// The program's visible main window: a menu bar, a toolbar, a status bar and the
// channel manager view as its client. It runs on the thread that made it (the app
// module thread) and is never ended by the user: closing it minimises it, and
// about 200 ms later it hides, while the program keeps running in the
// notification area. It handles a few commands itself and passes every other one
// to its client.
#include "ui/ZnAbstractWindow.h"
#include "ui/ZnDisplayCommand.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

class CZnWindowMirror;
class IZnFrameClient;
class IZnFrameDialogs;

// Where the frame's parts go in its client area of `width` × `height`.
struct ZnMainFrameLayout {
    ZnRect menuBar;
    ZnRect toolbar;    // empty when hidden
    ZnRect statusBar;  // empty when hidden
    ZnRect client;     // the view
};
ZnMainFrameLayout LayOutMainFrame(int32_t width, int32_t height, bool toolbarVisible, bool statusBarVisible);

// The frame's 640 × 480 place centred on the desktop rectangle.
ZnRect CenteredMainFrameRect(const ZnRect& desktop);

class CZnMainFrame : public CZnAbstractWindow {
public:
    enum class State : uint8_t { kHidden, kVisible, kClosing };
    static const char* StateName(State state);

    // Commands and ids of the frame.
    static constexpr int32_t kCmdStatistics = 32781;
    static constexpr int32_t kCmdConfiguration = 32865;
    static constexpr int32_t kCmdDiagnosis = 32866;
    static constexpr int32_t kCmdSearch = 32867;
    static constexpr int32_t kCmdVideo = 32807;
    static constexpr int32_t kCmdCollection = 32806;
    static constexpr int32_t kCmdAbout = 57664;
    static constexpr int32_t kCmdClose = 57665;
    static constexpr int32_t kCmdToolbar = 59392;
    static constexpr int32_t kCmdStatusBar = 59393;
    static constexpr int32_t kMenuBarControl = 59398;
    static constexpr int32_t kToolbarControl = 59392;
    static constexpr int32_t kStatusBarControl = 59393;
    static constexpr platform::UINT_PTR kCloseTimer = 117;
    static constexpr uint32_t kCloseTimerMs = 100;
    static constexpr uint32_t kHideAfterMs = 200;

    // What each frame is given at creation: its client and its dialogs. Without a
    // factory the frame makes the channel view and the program's own dialogs; a
    // factory that returns null leaves that part out.
    using ClientFactory = std::function<std::unique_ptr<IZnFrameClient>()>;
    using DialogsFactory = std::function<std::unique_ptr<IZnFrameDialogs>()>;
    static void SetClientFactory(ClientFactory factory);
    static void SetDialogsFactory(DialogsFactory factory);

    CZnMainFrame();
    ~CZnMainFrame() override;

    // Makes the window on the calling thread on `rect` (the screen), shown through
    // the display; false when there is no display or the window could not be made.
    bool CreateFrame(const ZnRect& rect);
    bool IsOpen() const;
    // Destroys the window when it exists.
    void DestroyFrame();

    State GetState() const;
    bool IsVisible() const { return m_visible; }
    bool IsMinimized() const { return m_minimized; }
    bool IsClosing() const { return m_closing != 0; }
    void ShowNormal();
    void Restore();
    void BringToForeground();

    // The update state of a command in the menu bar and toolbar; the display hears
    // of a change only.
    void UIEnable(int32_t command, bool enable);
    void UISetCheck(int32_t command, bool check);
    bool IsUIEnabled(int32_t command) const;
    bool IsUIChecked(int32_t command) const;

    IZnFrameClient* GetClient() const { return m_client.get(); }
    const CZnWindowMirror* GetMirror() const { return m_mirror.get(); }

    bool PreTranslateMessage(platform::MSG* msg) override;
    // The commands' states are brought up to date whenever the thread is idle.
    bool OnIdle(int idleCount) override;

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);
    platform::LRESULT OnCreate();
    void OnDestroy();
    void OnClose();
    void OnTimer();
    void OnSize(platform::WPARAM kind, platform::LPARAM size);
    // True when the frame handled the command itself.
    bool OnCommand(int32_t command, platform::LPARAM lParam);
    // The commands on the selection follow whether the client has one.
    void UpdateSelectionCommands();
    void ToggleToolbar();
    void ToggleStatusBar();
    void LayOut();
    void SetVisible(bool visible);
    void ShowControl(int32_t control, bool visible);
    void Submit(ZnDisplayCommand::Kind kind, int32_t control = 0);
    void SendCommandState(int32_t command);

    std::unique_ptr<CZnWindowMirror> m_mirror;
    std::unique_ptr<IZnFrameClient> m_client;
    std::unique_ptr<IZnFrameDialogs> m_dialogs;
    struct CommandState {
        bool enabled = true;
        bool checked = false;
    };
    std::map<int32_t, CommandState> m_commandStates;
    ZnRect m_rect;
    bool m_visible = false;
    bool m_minimized = false;
    bool m_statusBarVisible = true;
    bool m_closeNoticeShown = false;
    uint32_t m_closing = 0;
    uint32_t m_closeTime = 0;
};
