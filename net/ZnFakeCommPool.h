#pragma once
// A comm pool for tests of master modules: it speaks the master/worker messages
// (create, connect, accept, send, receive, disconnect, stop, policies, resolve)
// and joins connections to each other inside the process instead of opening
// sockets. A connect reaches the policy registered for the service of the
// listener port it names (TCP) or for the service it carries (reliable UDP).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ZnCustomThread.h"
#include "net/ZnConnectionProtocol.h"

class ZnFakeCommPool : public CZnCustomThread {
public:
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
    uint32_t m_nextId = 0x10000;
    int32_t m_dropped = 0;
};
