#pragma once
// The application's module thread: the user-interface module started last, from
// the last cell of the global module table. It carries out what the command line
// and a later start hand over (open, close or delete a channel by its link) by
// requests to the stream transceiver and the playback module.
#include "core/ZnUserInterfaceModuleThread.h"

#include <cstdint>
#include <memory>
#include <string_view>

class CZnParamMessage;

class CZnAppModuleThread : public CZnUserInterfaceModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnAppModuleThread)
public:
    CZnAppModuleThread() = default;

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

    void OpenLink(std::u16string_view link, uint32_t openPlayer, uint32_t noBreak);
    // Close (action 2) or delete (action 3) the channel of a link.
    void FindLinkFor(std::u16string_view link, uint32_t action);
    // Parses and checks a link; null (with a diagnostic flag) when it is not one
    // that can be opened.
    std::unique_ptr<CZnParamMessage> ParseOpenableLink(std::u16string_view link);
};
