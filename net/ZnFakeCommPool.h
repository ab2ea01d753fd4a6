#pragma once
// A comm pool for tests of master modules: it speaks the master/worker messages
// (create, connect, accept, send, receive, disconnect, stop, policies, resolve)
// and joins connections to each other inside the process instead of opening
// sockets. A connect reaches the policy registered for the service of the
// listener port it names (TCP) or for the service it carries (reliable UDP).
// It is a module thread, so it can sit in the comm pool's cell of the global
// module table, and it also runs on its own (StartThread).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/ZnBaseModuleThread.h"
#include "net/ZnConnectionProtocol.h"

class ZnFakeCommPool : public CZnBaseModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(ZnFakeCommPool)

public:
    // A request as it arrived: its id and a copy of its keys.
    struct Received {
        uint32_t message = 0;
        CZnParamMessage body;
        int32_t payloadSize = 0; // send requests: the bytes they carried
    };

    // Local address of every fake socket: 127.0.0.1 with the listener's port.
    static constexpr uint32_t kLoopback = 0x7F000001;

    ZnFakeCommPool() = default;
    ~ZnFakeCommPool() override;

    // A TCP listener on `port` whose connections belong to `service`.
    void AddTcpListener(uint16_t port, int32_t service);

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;

    // Messages that named no live connection or lacked a required key.
    int32_t GetDroppedCount() const;
    int32_t GetConnectionCount() const;

    // Requests of this id are recorded and then left unanswered (a pool that hangs).
    void SetIgnored(uint32_t message, bool ignored);
    // Every request taken so far, in order of arrival.
    std::vector<Received> GetReceived() const;
    // The requests of one id.
    std::vector<Received> GetReceived(uint32_t message) const;

private:
    struct Worker {
        int32_t kind = 0;
        uint32_t masterConnectionId = 0;
        uint32_t masterThread = 0;
        uint32_t peer = 0;          // the worker at the other end
        bool connected = false;
        std::vector<uint8_t> localAddress;
        std::vector<uint8_t> remoteAddress;
    };

    void OnResolve(std::unique_ptr<CZnParamMessage> body);
    void OnRegisterPolicy(std::unique_ptr<CZnParamMessage> body);
    void OnCreate(std::unique_ptr<CZnParamMessage> body);
    void OnConnect(std::unique_ptr<CZnParamMessage> body);
    void OnAcceptResponse(std::unique_ptr<CZnParamMessage> body);
    void OnSend(platform::UINT message, std::unique_ptr<CZnParamMessage> body);
    void OnClose(platform::UINT message, std::unique_ptr<CZnParamMessage> body);
    void OnSetParameters(std::unique_ptr<CZnParamMessage> body);
    void OnRetrieveUnicastTransport(std::unique_ptr<CZnParamMessage> body);

    Worker* FindWorker(uint32_t id);
    // Tells the master of the peer of `id` that its peer went away and unlinks them.
    void NotifyPeerGone(uint32_t id);
    void AnswerConnect(uint32_t activeId, int32_t result);
    void Drop() { ++m_dropped; }

    mutable std::mutex m_lock; // guards what the test thread reads
    std::map<uint16_t, int32_t> m_tcpListeners;
    std::vector<ZnAcceptPolicy> m_policies;
    std::map<uint32_t, Worker> m_workers;
    std::set<uint32_t> m_ignored;
    std::vector<Received> m_received;
    uint32_t m_nextId = 0x10000;
    int32_t m_dropped = 0;
};
