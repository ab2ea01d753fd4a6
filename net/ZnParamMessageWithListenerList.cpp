#include "net/ZnParamMessageWithListenerList.h"

CZnParamMessageWithListenerList::~CZnParamMessageWithListenerList() = default;
