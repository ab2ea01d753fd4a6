#pragma once
// Sends an object to the reply address that a request carries: the reply thread
// of a master (PARAM_REPLY_THREAD_MASTER), else the reply thread
// (PARAM_REPLY_THREAD), else the reply window (PARAM_REPLY_WINDOW) when it still
// exists. The object travels parked in the message object table; when it cannot
// be sent it is deleted.
#include "platform/Message.h"

class CZnParamMessage;

bool PostMessageToReplyAddress(CZnParamMessage* object, const CZnParamMessage& address, platform::UINT message);
// Sends a request's body back to its own reply address as the response.
bool PostResponse(CZnParamMessage* body, platform::UINT message);
