/*
 * Adapts the view to the frame's client interface by forwarding calls to a view held by value,
 * which therefore lives exactly as long as the adapter.
 */
#pragma once
// The channel manager view as the main frame's client: the frame's calls map
// onto the view's own entry points.
#include "ui/ZnFrameClient.h"
#include "ui/ZnVelmoraView.h"

class CZnFrameViewClient : public IZnFrameClient {
public:
    platform::HWND CreateClient(platform::HWND frame, const ZnRect& rect) override;
    void MoveClient(const ZnRect& rect) override { m_view.SetRect(rect); }
    // The IsOpen test gives the interface's 0 for a view that is not open, whatever GetWindow
    // would return then.
    platform::HWND GetClientWindow() const override { return m_view.IsOpen() ? m_view.GetWindow() : 0; }
    bool PreTranslateMessage(platform::MSG* msg) override { return m_view.PreTranslateMessage(msg); }
    void SetFrameShown(bool shown) override { m_view.SetParentShown(shown); }
    // Asks the view on each call, so no copy of the selection can go stale.
    bool HasSelection() const override { return !m_view.GetSelectedFileNumbers().empty(); }
    bool IsCommandChecked(int32_t command) const override { return m_view.IsCommandChecked(command); }
    bool IsCommandEnabled(int32_t command) const override { return m_view.IsCommandEnabled(command); }
    void DestroyClient() override { m_view.Destroy(); }

    CZnVelmoraView& GetView() { return m_view; }

private:
    CZnVelmoraView m_view;
};
