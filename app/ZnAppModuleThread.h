#pragma once
// The application's module thread: the user-interface module started last, from
// the last cell of the global module table. It carries out what the command line
// and a later start hand over (open, close or delete a channel by its link) by
// requests to the stream transceiver and the playback module.
#include "core/ZnUserInterfaceModuleThread.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string_view>
#include <vector>

class CZnAbstractWindow;
class CZnDialogChannelProperties;
class CZnMainFrame;
class CZnParamMessage;

class CZnAppModuleThread : public CZnUserInterfaceModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnAppModuleThread)
public:
    CZnAppModuleThread();
    ~CZnAppModuleThread() override;

    uint32_t ExitInstance() override;

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;

    // Passes a decoded hand-over of a later start to the running app module
    // thread: kHandOverTaken when posted, kHandOverNotRunning while the modules do
    // not run, kHandOverRefused when the post failed.
    static int32_t PostHandOver(const CZnParamMessage& handOver);

private:
    void OnExecuteCommandLineRequest(const CZnParamMessage& request);
    void OnOpenLinkRequest(const CZnParamMessage& request);
    void OnOpenFileResponse(const CZnParamMessage& response);
    void OnFindSingleFileResponse(const CZnParamMessage& response);
    void OnOpenChannelPropertiesRequest(const CZnParamMessage& request);
    void OnListMultipleFileResponse(const CZnParamMessage& response);
    void OnOpenSearchDialogRequest(const CZnParamMessage& request);
    void OnOpenConnectionListRequest(const CZnParamMessage& request);
    void OnShowMainFrameRequest();
    CZnMainFrame* GetMainFrame() const;
    // Destroys the main frame's window when it exists and deletes the frame.
    void DeleteMainFrame();
    // Deletes the search dialogs and connection lists with their windows.
    void DeleteDialogs();

    void OpenLink(std::u16string_view link, uint32_t openPlayer, uint32_t noBreak);
    // Close (action 2) or delete (action 3) the channel of a link.
    void FindLinkFor(std::u16string_view link, uint32_t action);
    // Parses and checks a link; null (with a diagnostic flag) when it is not one
    // that can be opened, or while the transceiver or the playback module is missing.
    std::unique_ptr<CZnParamMessage> ParseOpenableLink(std::u16string_view link);
    // Puts a sheet in the first empty slot or one whose window is gone.
    void AddSheet(std::unique_ptr<CZnDialogChannelProperties> sheet);

    // The main frame's owner slot: null, or the frame, which deletes itself
    // through it only by the thread's destroy request.
    CZnAbstractWindow* m_mainFrame = nullptr;
    // Owner slots of the open channel-properties sheets; a slot stays when its
    // sheet closes and is reused.
    std::vector<std::unique_ptr<CZnDialogChannelProperties>> m_sheets;
    // Owner slots of the search dialogs (several may be open); a dialog's own
    // destroy request deletes it and clears its slot, which a later dialog reuses.
    std::list<CZnAbstractWindow*> m_searchDialogs;
    // Owner slots of the connection-list dialogs (one per channel). A dialog
    // closed by the user is deleted through its slot, which stays for reuse.
    std::list<CZnAbstractWindow*> m_connectionLists;
};
