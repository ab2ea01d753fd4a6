// The one place that needs the message class complete: parked bodies are deleted
// through their virtual destructor.
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"

void DeleteParkedMessage(CZnParamMessage* object) { delete object; }
