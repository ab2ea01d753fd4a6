#pragma once
// A module whose thread carries windows: its message loop is registered with the
// application module, and the internal queue is pumped by timer so internal
// messages flow while a modal loop runs.
#include "core/ZnPartialModuleThread.h"

class CZnUserInterfaceModuleThread : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnUserInterfaceModuleThread)
public:
    CZnUserInterfaceModuleThread();

    bool InitInstance() override;
    uint32_t ExitInstance() override;
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    virtual platform::LRESULT OnDestroyWindowRequest(platform::UINT message, platform::WPARAM wParam,
                                                     platform::LPARAM lParam, bool& handled);

    // Window objects of a layer above the core take their own destroy requests:
    // the taker gets the owner slot and the window and answers true when the slot
    // is one of its objects' (it then destroyed the window, deleted the object and
    // cleared the slot, or left a slot that holds another object alone). Slots it
    // does not know are handled here as plain window-handle variables.
    using WindowObjectTaker = bool (*)(void* slot, platform::HWND window);
    static void SetWindowObjectTaker(WindowObjectTaker taker);
};
