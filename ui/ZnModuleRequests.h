#pragma once
// Requests from a window to the modules: a module is there to ask only while the
// global module thread runs and its cell holds one.
#include "platform/Message.h"

#include <cstdint>
#include <memory>

class CZnBaseModuleThread;
class CZnParamMessage;

// The module of a cell of the global module table; null while the modules do not
// run or the cell is empty.
CZnBaseModuleThread* GetRunningModule(int32_t cell);
// Names the window that the answer to a request goes to (PARAM_REPLY_WINDOW).
void SetReplyWindow(CZnParamMessage& message, platform::HWND window);
// Posts the body to the module of the cell; false (and the body deleted) when
// there is none or the post failed.
bool PostModuleRequest(int32_t cell, platform::UINT message, std::unique_ptr<CZnParamMessage> body);
