#include "ZnTestNodeKad.h"

#include "TestNodeCall.h"
#include "core/ZnGlobalModuleThread.h"
#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnTestNodeKad, CZnKadNetThread)

bool CZnTestNodeKad::RunAndWait(Call call, int32_t waitMs) {
    auto* kad = dynamic_cast<CZnTestNodeKad*>(GetGlobalModuleThread().GetModule(CZnGlobalModuleThread::kKadNet));
    return kad && RunTestNodeCallAndWait(kad, kCallMessage, [kad, call = std::move(call)] { call(*kad); }, waitMs);
}

bool CZnTestNodeKad::InternalStart() {
    RestartUptime(platform::Time64() - kAnnouncedUptime, platform::Time64());
    return CZnKadNetThread::InternalStart();
}

bool CZnTestNodeKad::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                          platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) {
    if (hwnd == 0 && message == kCallMessage) {
        RunTestNodeCall(wParam);
        result = 0;
        return true;
    }
    return CZnKadNetThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}
