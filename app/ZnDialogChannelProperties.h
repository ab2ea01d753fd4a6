#pragma once
// The channel-properties sheet of one or more channels, owned by the app module
// thread: the channels' file numbers in the view's order, a copy of each channel's
// details, and the title (the first display name, ",..." after it for several
// channels). Its window lives on the creating thread; closing it destroys the
// window, and the thread reuses the object's slot for a later sheet.
#include "platform/Window.h"
#include "ui/ZnWindowLocalization.h"
#include "ui/ZnWindowMirror.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CZnDialogPropertyPageFileAttrBasic;
class CZnDialogPropertyPageFileAttrDetail;
class CZnParamMessage;

class CZnDialogChannelProperties {
public:
    static constexpr int32_t kGeneralTab = 106;
    static constexpr int32_t kDetailTab = 243;
    static constexpr int32_t kOk = 1;
    static constexpr int32_t kCancel = 2;
    static constexpr int32_t kApply = 12321;

    CZnDialogChannelProperties();
    ~CZnDialogChannelProperties();
    CZnDialogChannelProperties(const CZnDialogChannelProperties&) = delete;
    CZnDialogChannelProperties& operator=(const CZnDialogChannelProperties&) = delete;

    // One channel of a list answer; throws (a missing-parameter exception) when
    // it lacks its file number or display name, leaving the sheet unchanged.
    void AddChannel(const CZnParamMessage& detail);
    const std::vector<uint32_t>& GetFileNumbers() const { return m_fileNumbers; }
    size_t GetChannelCount() const { return m_details.size(); }
    const std::u16string& GetTitle() const { return m_title; }
    // The details of channel `index` as the sheet opened with them; null past the end.
    const CZnParamMessage* GetDetail(size_t index) const;
    CZnDialogPropertyPageFileAttrBasic& GetGeneralPage() { return *m_general; }
    CZnDialogPropertyPageFileAttrDetail& GetDetailPage() { return *m_detail; }

    // Creates the window on the calling thread, shown through the display when
    // there is one, and localized under "Dialog.ChannelProperties" once its own
    // set-up is done. False when it could not be made.
    // Opens the sheet as a window of `owner`'s (the channel manager; 0: none).
    bool Create(platform::HWND owner = 0);
    bool IsOpen() const;
    // Shows the sheet again and puts it in front.
    void BringForward();
    void Destroy();
    // A page's field was changed by the user: Apply has something to apply.
    void OnPageChanged();

private:
    void ShowPage(int32_t tab);
    void Localize();
    // OK and Apply: the General page may refuse.
    bool Apply();
    static platform::LRESULT Proc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);

    platform::HWND m_hwnd = 0;
    std::vector<uint32_t> m_fileNumbers;
    std::vector<std::unique_ptr<CZnParamMessage>> m_details;
    std::u16string m_firstName;
    std::u16string m_title;
    std::unique_ptr<CZnWindowMirror> m_mirror;
    CZnWindowLocalization m_localization;
    std::unique_ptr<CZnDialogPropertyPageFileAttrBasic> m_general;
    std::unique_ptr<CZnDialogPropertyPageFileAttrDetail> m_detail;
};
