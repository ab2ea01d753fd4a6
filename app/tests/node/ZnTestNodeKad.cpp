#include "ZnTestNodeKad.h"

#include "platform/Clock.h"

ZN_IMPLEMENT_DYNCREATE(CZnTestNodeKad, CZnKadNetThread)

bool CZnTestNodeKad::InternalStart() {
    RestartUptime(platform::Time64() - kAnnouncedUptime, platform::Time64());
    return CZnKadNetThread::InternalStart();
}
