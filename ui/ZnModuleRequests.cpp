/*
 * Finds a module through the global module thread and posts it a request whose ownership moves
 * along.
 */
#include "ui/ZnModuleRequests.h"

#include "core/ZnCustomThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"

CZnBaseModuleThread* GetRunningModule(int32_t cell) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    if (global.GetState() != CZnBaseModuleThread::kRunning)
        return nullptr;
    return global.GetModule(cell);
}

bool PostModuleRequest(int32_t cell, platform::UINT message, std::unique_ptr<CZnParamMessage> body) {
    CZnBaseModuleThread* module = GetRunningModule(cell);
    // The body is released only once a module has been found; with none, the unique_ptr still owns
    // it and deletes it on return.
    return module && CZnCustomThread::PostParamMessage(module, message, body.release());
}

void SetReplyWindow(CZnParamMessage& message, platform::HWND window) {
    message.AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(window));
}
