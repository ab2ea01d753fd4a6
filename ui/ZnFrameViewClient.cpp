/*
 * Creates the view inside the frame and returns its window, or 0 on failure.
 */
#include "ui/ZnFrameViewClient.h"

platform::HWND CZnFrameViewClient::CreateClient(platform::HWND frame, const ZnRect& rect) {
    return m_view.Create(frame, rect) ? m_view.GetWindow() : 0;
}
