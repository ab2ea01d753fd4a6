#pragma once
// The master module of the web listeners (TCP service 3). It registers its accept
// policy and creates no connection for it, so every connection that reaches the
// HTTP and HTTPS listeners is refused and closed by the comm pool.
#include "net/ZnBaseMasterModuleThread.h"

class CZnWebServerThread : public CZnBaseMasterModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnWebServerThread)

public:
    static constexpr int32_t kService = 3;
    static constexpr int32_t kAcceptFlag = 2;
    static constexpr const char16_t* kServiceName = u"Duvavor 4.0";

    // The comm module's start, then the policy; fails when either fails.
    bool InternalStart() override;
};
