#pragma once
// One end of reliable UDP streams for tests: a loopback UDP socket, the listener-level
// dispatch, and the small part of the comm pool's command machine that streams need
// (connect retries, the accept wait, idle and disconnect time-outs, the master's view
// of received bytes). Timers run on a thread of their own, or only when the test calls
// RunTimers (for tests under a manual clock). Every wait is bounded.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/ZnOuterAddrAnalysisObject.h"
#include "net/ZnUdpStreamDispatch.h"
#include "net/ZnUdpStreamHalfOpenTable.h"

class UdpStreamTestNode : public ZnUdpStreamListenerHost {
public:
    // What the master of a stream would see.
    enum Phase { kConnecting, kConnectFailed, kAcceptPrepare, kAcceptWait, kConnected, kClosing, kClosed, kGone };

    struct Options {
        bool timerThread = true;
        uint32_t ipv4 = 0x7F000001;
        std::set<int32_t> services{1, 2};
        bool holdAccepts = false; // the master answers the accept only when told
        uint32_t connectTimeoutMs = 15000;
        uint32_t idleTimeoutMs = 60000;
        size_t halfOpenLimit = ZnUdpStreamHalfOpenTable::kDefaultLimit;
        size_t halfOpenSourceLimit = ZnUdpStreamHalfOpenTable::kDefaultLimit; // per source host
        uint32_t initialSequence = 0; // 0: from the clock
        bool keepReceived = true;     // false: count delivered bytes without keeping them
    };

    explicit UdpStreamTestNode(const Options& options);
    UdpStreamTestNode() : UdpStreamTestNode(Options{}) {}
    ~UdpStreamTestNode() override;

    uint16_t Port() const { return m_port; }
    std::vector<uint8_t> Address() const;

    // Starts a connect; the stream's id.
    uint32_t Connect(const std::vector<uint8_t>& to, int32_t service);
    bool Send(uint32_t id, const std::vector<uint8_t>& bytes, bool delay = false);
    bool Disconnect(uint32_t id);
    // The master's answer to every held accept.
    void CompleteAccepts();
    void RunTimers();

    // Waits (bounded, real time) until `done` holds under the node's lock.
    bool WaitFor(const std::function<bool()>& done, int waitMs = 5000);
    bool WaitPhase(uint32_t id, Phase phase, int waitMs = 5000);
    // The first stream that a peer opened and that reached `phase`; 0 after the wait.
    uint32_t WaitPassive(Phase phase, int waitMs = 5000);
    bool WaitReceived(uint32_t id, size_t bytes, int waitMs = 5000);
    bool WaitAllAcknowledged(uint32_t id, int waitMs = 5000);

    Phase GetPhase(uint32_t id);
    std::vector<uint8_t> GetReceived(uint32_t id);
    size_t GetStreamCount();
    size_t GetHalfOpenCount() const { return m_halfOpen.GetCount(); }
    ZnSockAddrList Analyze(int64_t now);
    // Runs `work` on a stream under the node's lock.
    void Inspect(uint32_t id, const std::function<void(ZnUdpStream&)>& work);

    // ZnUdpStreamListenerHost
    bool SendFromListener(const CZnParamMessage& message, std::span<const uint8_t> to) override;
    Lookup RunOnStream(uint32_t id, std::span<const uint8_t> source,
                       const std::function<void(ZnUdpStream&, bool)>& work) override;
    void OnConnectRequest(const ZnUdpStreamPacket& request, std::span<const uint8_t> source, uint32_t now) override;
    void OnStreamOutcome(ZnUdpStream& stream, const ZnUdpStream::Outcome& outcome) override;
    void OnOuterAddressReport(ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                              std::span<const uint8_t> reported) override;

private:
    struct Entry {
        std::unique_ptr<ZnUdpStream> stream;
        bool active = false;
        Phase phase = kConnecting;
        uint32_t phaseTime = 0;
        uint32_t connectStart = 0;
        uint32_t lastRequest = 0;
        uint32_t retryInterval = 0;
        std::vector<uint8_t> received;
        size_t receivedCount = 0;
    };

    void ReceiveLoop();
    void TimerLoop();
    void CommandPass(uint32_t now);
    void SetPhase(Entry& entry, Phase phase);
    void Deliver(Entry& entry);
    uint32_t NextInitialSequence();

    Options m_options;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint32_t, Entry> m_streams;
    uint32_t m_nextId = 1;
    uint32_t m_sequenceCounter = 0;
    ZnUdpStreamHalfOpenTable m_halfOpen;
    std::unique_ptr<CZnOuterAddrAnalysisObject> m_analysis;
    std::atomic<bool> m_stop{false};
    std::thread m_receiver;
    std::thread m_timers;
};
