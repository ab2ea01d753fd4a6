// The one place that needs the message class complete: parked bodies are deleted
// through their virtual destructor.
#include "core/ZnMessageObjectTable.h"

#if __has_include("core/ZnParamMessage.h")
#include "core/ZnParamMessage.h"

void DeleteParkedMessage(CZnParamMessage* object) { delete object; }
#else
#include "core/ZnOnceFlag.h"

// No message class is built yet, so no body can have been parked.
void DeleteParkedMessage(CZnParamMessage*) { ZN_ONCE_FLAG(); }
#endif
