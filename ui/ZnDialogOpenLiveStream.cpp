#include "ui/ZnDialogOpenLiveStream.h"

#include "core/ZnLocalizedString.h"
#include "platform/Utf.h"
#include "ui/ZnLinkLines.h"

namespace {

constexpr int32_t kStringNotALink = 10084;

} // namespace

void CZnDialogOpenLiveStream::OnCommand(int32_t id) {
    if (id == kIdOk && Mirror()) {
        const std::u16string text = Mirror()->GetText(kLinksEdit).substr(0, kMaxTextLength);
        // A line that is no link would be dropped after the dialog closed: it is
        // named beside the links instead, and the dialog stays open as typed.
        if (const size_t line = FirstUnopenableLine(text)) {
            std::u16string message = GetLocalizedString(kStringNotALink);
            if (const size_t at = message.find(u"%1"); at != std::u16string::npos)
                message.replace(at, 2, platform::Utf8ToUtf16(std::to_string(line)));
            Mirror()->SetFieldError(kLinksEdit, message);
            return;
        }
        m_text = text;
    }
    CZnModalDialog::OnCommand(id);
}
