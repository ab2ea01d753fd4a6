#pragma once
// The contacts that may be tried to join the network again: routing-table contacts
// whose time to live ran out, and contacts of the node file.
#include "kad/ZnKadContactGroup.h"

class CZnKadContactGroup_Boot : public CZnKadContactGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadContactGroup_Boot)

public:
    static constexpr int32_t kMaxContacts = 1000;
};
