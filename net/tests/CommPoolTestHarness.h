#pragma once
// A running comm pool under the global module and a master thread that records
// what the pool sends it, for tests and benchmarks of the pool over real sockets.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ZnCustomThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "net/ZnCommPoolThread.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnWorkerConnectionTcp.h"
#include "net/ZnWorkerConnectionUdp.h"

namespace commpool_test {

inline constexpr auto kWait = std::chrono::seconds(10);

struct Received {
    uint32_t id = 0;
    std::unique_ptr<CZnParamMessage> body;
};

// Records every protocol message posted to it. Received data (4196) is gathered
// per master connection instead of queued, so a bulk transfer costs no queue.
class TestMaster : public CZnCustomThread {
public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        if (message < MSG_RESOLVE_HOST_REQUEST || message > MSG_SET_CONNECTION_PARAMETERS_REQUEST)
            return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
        std::lock_guard<std::mutex> guard(m_lock);
        if (message == MSG_RECEIVE_TCP_BUFFER_REQUEST && body) {
            auto* withBuffer = static_cast<CZnParamMessageWithBuffer*>(body.get());
            const uint32_t master = body->GetParamUInt(PARAM_MASTER_CONNECTION_ID);
            const ZnByteBuffer& buffer = withBuffer->GetBuffer();
            const size_t count = m_counts[master] += size_t(buffer.GetUnreadCount());
            if (m_keepData) {
                std::vector<uint8_t>& sink = m_data[master];
                sink.insert(sink.end(), buffer.GetReadPointer(), buffer.GetReadPointer() + buffer.GetUnreadCount());
            }
            // A data waiter is woken once its count is reached, not at every piece.
            if (master != m_dataWaitMaster || count < m_dataWaitBytes)
                return true;
        } else {
            m_queue.push_back(Received{message, std::move(body)});
        }
        m_changed.notify_all();
        return true;
    }

    // The first message of `id` (and matching `match`), taken from the queue; null
    // when none came within the wait.
    std::unique_ptr<CZnParamMessage> WaitFor(uint32_t id, std::function<bool(const CZnParamMessage&)> match = {},
                                            std::chrono::milliseconds wait = kWait) {
        std::unique_lock<std::mutex> guard(m_lock);
        std::unique_ptr<CZnParamMessage> found;
        m_changed.wait_for(guard, wait, [&] {
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
                if (it->id == id && it->body && (!match || match(*it->body))) {
                    found = std::move(it->body);
                    m_queue.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }

    bool HasMessage(uint32_t id) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Received& r : m_queue)
            if (r.id == id)
                return true;
        return false;
    }

    // Waits until `bytes` bytes arrived for the master connection since the last take.
    bool WaitForData(uint32_t masterConnectionId, size_t bytes, std::chrono::milliseconds wait = kWait) {
        return WaitForDataUnlessClosed(masterConnectionId, bytes, wait, false);
    }
    // The same, but false as soon as the pool has closed the connection (its
    // disconnect for the master connection came), without waiting out `wait`:
    // the bytes that came before the close have all been counted by then.
    bool WaitForDataUnlessClosed(uint32_t masterConnectionId, size_t bytes, std::chrono::milliseconds wait) {
        return WaitForDataUnlessClosed(masterConnectionId, bytes, wait, true);
    }
    // Bytes arrived for the master connection since the last take.
    size_t DataCount(uint32_t masterConnectionId) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counts[masterConnectionId];
    }
    std::vector<uint8_t> TakeData(uint32_t masterConnectionId) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_counts[masterConnectionId] = 0;
        return std::exchange(m_data[masterConnectionId], {});
    }
    // Counts received bytes without keeping them (benchmarks).
    void SetKeepData(bool keep) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_keepData = keep;
    }

private:
    bool WaitForDataUnlessClosed(uint32_t masterConnectionId, size_t bytes, std::chrono::milliseconds wait,
                                 bool endAtClose) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_dataWaitMaster = masterConnectionId;
        m_dataWaitBytes = bytes;
        bool reached = false;
        m_changed.wait_for(guard, wait, [&] {
            reached = m_counts[masterConnectionId] >= bytes;
            return reached || (endAtClose && IsClosedNoLock(masterConnectionId));
        });
        m_dataWaitMaster = 0;
        return reached;
    }
    bool IsClosedNoLock(uint32_t masterConnectionId) const {
        for (const Received& r : m_queue)
            if (r.id == MSG_DISCONNECT_REQUEST && r.body &&
                r.body->GetParamUInt(PARAM_MASTER_CONNECTION_ID) == masterConnectionId)
                return true;
        return false;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Received> m_queue;
    std::map<uint32_t, std::vector<uint8_t>> m_data;
    std::map<uint32_t, size_t> m_counts;
    bool m_keepData = true;
    // What the one data waiter waits for (master connection 0: nobody waits).
    uint32_t m_dataWaitMaster = 0;
    size_t m_dataWaitBytes = 0;
};

// Runs a lifecycle step on another thread and waits for it at most the bounded wait.
inline bool Bounded(std::function<bool()> step) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kWait) == std::future_status::ready && result.get();
}

// Whether `condition` comes to hold within the bounded wait (a state another
// thread reaches, such as a timer being held).
inline bool BecomesTrue(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The global module with the comm pool in its first cell, started; a master thread.
class RunningPool {
public:
    explicit RunningPool(const ZnRuntimeClass* poolClass = CZnCommPoolThread::GetThisClass()) {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.SetModuleClass(CZnGlobalModuleThread::kCommPool, poolClass);
        started = Bounded([&] { return global.Start(); });
        pool = static_cast<CZnCommPoolThread*>(global.GetModule(CZnGlobalModuleThread::kCommPool));
        master.StartThread();
    }
    ~RunningPool() {
        master.StopThread();
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        Bounded([&] { return global.PrepareQuit() && global.Quit(); });
        global.ClearModuleClasses();
    }
    RunningPool(const RunningPool&) = delete;
    RunningPool& operator=(const RunningPool&) = delete;

    bool Post(uint32_t id, std::unique_ptr<CZnParamMessage> body) {
        return PostProtocolMessage(pool->GetThreadId(), id, std::move(body));
    }

    // A TCP listener on a free port of `address` (by default the loopback address of
    // `ipVersion`; empty: the any-address), open.
    CZnWorkerConnection_TcpListen* OpenTcpListener(int32_t ipVersion, uint32_t servicesMask,
                                                   const char16_t* address = nullptr) {
        auto* listener = new CZnWorkerConnection_TcpListen;
        auto* helper = new CZnListenConnectionHelper;
        helper->m_ipVersion = ipVersion;
        helper->m_transport = 1;
        helper->m_listenAddress = address ? address : ipVersion == 6 ? u"::1" : u"127.0.0.1";
        helper->m_servicesMask = servicesMask;
        listener->AddChild(helper);
        listener->SetCommand(CZnWorkerConnection::COMMAND_STANDBY);
        pool->AddConnection(CZnCommPoolThread::GROUP_TCP_LISTEN, listener);
        std::lock_guard<std::recursive_mutex> guard(pool->GetConnectionLock(listener));
        if (!pool->OpenListener(listener))
            return nullptr;
        listener->SetState(CZnWorkerConnection::STATE_LISTENING);
        return listener;
    }

    // A UDP listener on a free port of `address` (empty: the any-address) serving the
    // services of `servicesMask`, open and receiving.
    CZnWorkerConnection_UdpListen* OpenUdpListener(uint32_t servicesMask = 1, const char16_t* address = u"127.0.0.1") {
        auto* listener = new CZnWorkerConnection_UdpListen;
        auto* helper = new CZnListenConnectionHelper;
        helper->m_ipVersion = 4;
        helper->m_transport = 2;
        helper->m_listenAddress = address;
        helper->m_servicesMask = servicesMask;
        listener->AddChild(helper);
        listener->SetCommand(CZnWorkerConnection::COMMAND_STANDBY);
        pool->AddConnection(CZnCommPoolThread::GROUP_UDP_LISTEN, listener);
        std::lock_guard<std::recursive_mutex> guard(pool->GetConnectionLock(listener));
        if (!pool->OpenListener(listener))
            return nullptr;
        listener->SetState(CZnWorkerConnection::STATE_LISTENING);
        pool->RunConnectionSteps(listener);
        return listener;
    }

    bool RegisterTcpPolicy(int32_t service) {
        ZnAcceptPolicy policy;
        policy.transport = ZN_POLICY_TRANSPORT_TCP;
        policy.service = service;
        policy.masterThread = master.GetThreadId();
        return Post(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST, BuildRegisterAcceptPolicyRequest(policy)) &&
               master.WaitFor(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE) != nullptr;
    }

    // The master accepts reliable-UDP streams of `service`.
    bool RegisterStreamPolicy(int32_t service) {
        ZnAcceptPolicy policy;
        policy.transport = ZN_POLICY_TRANSPORT_UDP_STREAM;
        policy.service = service;
        policy.acceptFlag = 1;
        policy.masterThread = master.GetThreadId();
        return Post(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST, BuildRegisterAcceptPolicyRequest(policy)) &&
               master.WaitFor(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE) != nullptr;
    }

    // A new outgoing TCP worker connection of master connection `masterId`; 0 on failure.
    uint32_t CreateTcp(uint32_t masterId) {
        ZnCreateConnectionRequest request{ZN_CONNECTION_KIND_TCP, masterId, master.GetThreadId()};
        if (!Post(MSG_CREATE_CONNECTION_REQUEST, BuildCreateConnectionRequest(request)))
            return 0;
        auto answer = master.WaitFor(MSG_CREATE_CONNECTION_RESPONSE, [&](const CZnParamMessage& m) {
            return m.GetParamUInt(PARAM_MASTER_CONNECTION_ID) == masterId;
        });
        return answer ? answer->GetParamUInt(PARAM_WORKER_CONNECTION_ID) : 0;
    }

    bool Connect(uint32_t workerId, const std::vector<uint8_t>& address, uint32_t flags = 0,
                 int32_t connectTimeout = -1) {
        ZnConnectRequest request;
        request.workerConnectionId = workerId;
        request.remoteAddress = address;
        request.flags = flags;
        request.connectTimeout = connectTimeout;
        return Post(MSG_CONNECT_REQUEST, BuildConnectRequest(request, false));
    }

    // Answers an accept request for a worker connection.
    bool AnswerAccept(uint32_t workerId, int32_t result, uint32_t masterId, uint32_t flags = 0) {
        ZnAcceptConnectionResponse response;
        response.result = result;
        response.masterConnectionId = masterId;
        response.masterThread = master.GetThreadId();
        response.flags = flags;
        std::unique_ptr<CZnParamMessage> body = BuildAcceptConnectionResponse(response);
        body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, workerId);
        return Post(MSG_ACCEPT_TCP_CONNECTION_RESPONSE, std::move(body));
    }

    bool Send(uint32_t workerId, const uint8_t* data, int32_t length) {
        return Post(MSG_SEND_TCP_BUFFER_REQUEST, BuildSendBufferRequest(workerId, 0, data, length));
    }

    bool started = false;
    CZnCommPoolThread* pool = nullptr;
    TestMaster master;
};

inline uint32_t ResultOf(const std::unique_ptr<CZnParamMessage>& body) {
    return body ? body->GetParamUInt(PARAM_RESULT) : 0xFFFFFFFFu;
}

inline std::function<bool(const CZnParamMessage&)> ForMaster(uint32_t masterId) {
    return [masterId](const CZnParamMessage& m) { return m.GetParamUInt(PARAM_MASTER_CONNECTION_ID) == masterId; };
}

} // namespace commpool_test
