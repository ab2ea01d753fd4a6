// The comm pool's resolve threads and its address watcher.
#include "net/ZnCommPoolThread.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"
#include "net/ZnHostResolveThread.h"
#include "net/ZnNotifyAddrChangeThread.h"

namespace {

// The watcher only reads the system's lists and posts; it may yield to others.
constexpr int kBelowNormalPriority = -1;

} // namespace

bool CZnCommPoolThread::StartHelperThreads() {
    for (int32_t i = static_cast<int32_t>(m_resolveThreads.size()); i < kResolveThreadCount; ++i) {
        auto* resolver = new CZnHostResolveThread;
        if (!resolver->StartThread()) {
            delete resolver;
            return false;
        }
        m_resolveThreads.push_back(resolver);
    }
    if (m_addressWatcher)
        return true;
    auto* watcher = new CZnNotifyAddrChangeThread;
    watcher->SetReportThreadId(GetThreadId());
    if (!watcher->StartThread(kBelowNormalPriority)) {
        delete watcher;
        return false;
    }
    m_addressWatcher = watcher;
    return true;
}

void CZnCommPoolThread::StopHelperThreads() {
    for (CZnHostResolveThread* resolver : m_resolveThreads) {
        resolver->StopThread();
        delete resolver;
    }
    m_resolveThreads.clear();
    if (m_addressWatcher) {
        m_addressWatcher->StopThread();
        delete m_addressWatcher;
        m_addressWatcher = nullptr;
    }
}

bool CZnCommPoolThread::ForwardResolveHostRequest(std::unique_ptr<CZnParamMessage>& body) {
    if (!body)
        return false;
    // The fewest pending lookups wins; of equals, the later thread.
    CZnHostResolveThread* chosen = nullptr;
    for (CZnHostResolveThread* resolver : m_resolveThreads)
        if (resolver->IsRunning() && (!chosen || resolver->GetPendingCount() <= chosen->GetPendingCount()))
            chosen = resolver;
    if (!chosen) {
        ZN_DEBUG_FLAG("resolve request while no resolve thread runs");
        return false;
    }
    chosen->IncrementPendingCount();
    // Parked by hand so that a failed post leaves the request with the caller.
    CZnMessageObjectTable& table = GetMessageObjectTable();
    const uint32_t threadId = chosen->GetThreadId();
    const int32_t handle = table.StoreFor(body.get(), MSG_RESOLVE_HOST_REQUEST, threadId);
    if (handle > 0) {
        body.release();
        if (PostToThreadId(threadId, MSG_RESOLVE_HOST_REQUEST, static_cast<platform::WPARAM>(handle), 0))
            return true;
        // Nobody took it: the table hands the same request back.
        body.reset(table.Take(handle));
    }
    chosen->DecrementPendingCount();
    return false;
}
