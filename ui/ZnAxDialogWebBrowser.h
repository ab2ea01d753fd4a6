#pragma once
// The page of a window (the about box's build page, the player's announcement
// page). No browser engine is embedded: the host window shows the page's address
// in one of its labels and a button that opens it in the user's own browser
// (xdg-open), so no page content is ever fetched or run inside the program. A
// navigation counts as complete when the address is shown; it is told to the
// host window (4352, PARAM_URL) when the notification flags ask for it. There
// is no status text to tell (4354 is never sent).
#include "platform/Message.h"

#include <cstdint>
#include <string>
#include <string_view>

class CZnWindowMirror;

class CZnAxDialogWebBrowser {
public:
    static constexpr uint32_t kNotifyNavigateComplete = 1;
    static constexpr uint32_t kNotifyStatusText = 2;

    void SetNotifyFlags(uint32_t flags) { m_notifyFlags = flags; }
    uint32_t GetNotifyFlags() const { return m_notifyFlags; }

    // Places the page in the host: `addressLabel` shows the address, `openButton`
    // opens it. The label and the button stay hidden until a page is shown.
    void Attach(platform::HWND host, CZnWindowMirror* mirror, int32_t addressLabel, int32_t openButton);
    // Shows the page's address; false (and nothing shown) for an address that is
    // not http or https.
    bool Navigate(std::u16string_view url);
    const std::u16string& GetUrl() const { return m_url; }
    // The host's WM_COMMAND: true when it was the open button (then the page
    // opens in the user's browser).
    bool OnCommand(int32_t control);

private:
    platform::HWND m_host = 0;
    CZnWindowMirror* m_mirror = nullptr;
    int32_t m_addressLabel = 0;
    int32_t m_openButton = 0;
    uint32_t m_notifyFlags = 0;
    std::u16string m_url;
};
