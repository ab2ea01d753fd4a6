#pragma once
// The "Detail" page of the channel-properties sheet: a name and value list of the
// sheet's channels, asked of the transceiver when the page opens and every second,
// with "Copy To Clipboard" and "View Connections". A child window of the sheet on
// the sheet's thread.
#include "platform/Message.h"
#include "ui/ZnDisplayCommand.h"
#include "ui/ZnWindowLocalization.h"
#include "ui/ZnWindowMirror.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CZnDialogChannelProperties;
class CZnParamMessage;

struct ZnDetailRow {
    std::u16string label;
    std::u16string value;
    bool operator==(const ZnDetailRow&) const = default;
};

// The rows for the files' answers in the sheet's order: each row joins the
// distinct values of the files with ";" and is left out when it has nothing to show.
std::vector<ZnDetailRow> BuildFileAttrDetailRows(const std::vector<const CZnParamMessage*>& files);

class CZnDialogPropertyPageFileAttrDetail {
public:
    static constexpr int32_t kTemplateId = 243;
    static constexpr int32_t kList = 1068;
    static constexpr int32_t kCopyButton = 1072;
    static constexpr int32_t kConnectionsButton = 1106;
    static constexpr platform::UINT_PTR kRefreshTimer = 105;
    static constexpr uint32_t kRefreshMs = 1000;

    explicit CZnDialogPropertyPageFileAttrDetail(CZnDialogChannelProperties& sheet) : m_sheet(sheet) {}
    ~CZnDialogPropertyPageFileAttrDetail();
    CZnDialogPropertyPageFileAttrDetail(const CZnDialogPropertyPageFileAttrDetail&) = delete;
    CZnDialogPropertyPageFileAttrDetail& operator=(const CZnDialogPropertyPageFileAttrDetail&) = delete;

    // Makes the page inside the sheet's window at `rect`; false when it failed.
    bool Create(platform::HWND sheet, const ZnRect& rect);
    void Show(bool visible);
    // Destroys the page's window when it exists (the sheet's goes).
    void Destroy();
    void Localize();
    platform::HWND GetWindow() const { return m_hwnd; }
    const std::vector<ZnDetailRow>& GetRows() const { return m_rows; }

private:
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);
    void RequestDetails();
    void OnListMultipleFileResponse(const CZnParamMessage& response);
    void CopyToClipboard();
    void ViewConnections();

    CZnDialogChannelProperties& m_sheet;
    platform::HWND m_hwnd = 0;
    std::unique_ptr<CZnWindowMirror> m_mirror;
    CZnWindowLocalization m_localization;
    std::vector<ZnDetailRow> m_rows;
    std::vector<uint32_t> m_selected;  // selected rows, by position
};
