#pragma once
// An owning list of contact records: the neighbours a table look-up collects and the
// records a message carries between threads.
#include "core/ZnKadContactInfo.h"
#include "core/ZnList.h"

class ZnKadContactInfoList : public ZnList<ZnKadContactInfo> {
public:
    // Appends an empty record and returns it for filling.
    ZnKadContactInfo& AddTail() { return ZnList<ZnKadContactInfo>::AddTail(); }
    using ZnList<ZnKadContactInfo>::AddTail;
};
