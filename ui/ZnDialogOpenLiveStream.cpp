#include "ui/ZnDialogOpenLiveStream.h"

void CZnDialogOpenLiveStream::OnCommand(int32_t id) {
    if (id == kIdOk && Mirror())
        m_text = Mirror()->GetText(kLinksEdit).substr(0, kMaxTextLength);
    CZnModalDialog::OnCommand(id);
}
