#pragma once
// A peer of the peer-to-peer protocol played by a test over one TCP connection on
// loopback (or, in a subclass, another transport): what it sends and reads passes
// through the connection scrambler, as a real peer's bytes do. Every read is bounded.
#include <chrono>
#include <cstdint>
#include <memory>

#include "AsfTestFiles.h"
#include "core/Uint128.h"
#include "core/ZnByteBuffer.h"

class CZnParamMessage;

namespace trx_test {

class ScriptedPeer {
public:
    // Connected to 127.0.0.1:port, or null.
    static std::unique_ptr<ScriptedPeer> Connect(uint16_t port);
    // Connected from the loopback address `from` (host order) to `to`:port, or null.
    static std::unique_ptr<ScriptedPeer> Connect(uint32_t from, uint32_t to, uint16_t port);
    // Connected from the IPv6 address `from` to `to`:port (address bytes), or null.
    static std::unique_ptr<ScriptedPeer> ConnectIpv6(const uint8_t (&from)[16], const uint8_t (&to)[16],
                                                     uint16_t port);
    explicit ScriptedPeer(int fd) : m_fd(fd) {}
    virtual ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool SendRaw(const asftest::Bytes& bytes);
    bool Send(const CZnParamMessage& message);
    // Exactly `count` bytes as the other side wrote them.
    bool ReadRaw(size_t count, asftest::Bytes& out, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // The next whole message; false when the other side closed or the wait passed.
    bool Read(CZnParamMessage& message, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // The next message of that type, skipping others.
    bool ReadType(int32_t type, CZnParamMessage& message, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // True once the other side closed within the wait.
    bool WaitForClose(std::chrono::milliseconds wait = std::chrono::seconds(20));

protected:
    ScriptedPeer() = default;
    // The transport: writes all of `bytes` (false when the other side is gone), and
    // reads what came within the wait: the bytes read, 0 at the other side's close
    // or an error, -1 when the wait passed.
    virtual bool Write(const asftest::Bytes& bytes);
    virtual int64_t ReadSome(uint8_t* into, size_t size, std::chrono::steady_clock::time_point until);

private:
    // Reads what is there into the pending bytes; false on close, error or time-out.
    bool Fill(std::chrono::steady_clock::time_point until);

    int m_fd = -1;
    int32_t m_sendPosition = 0;
    int32_t m_receivePosition = 0;
    ZnByteBuffer m_pending;
};

// An encoded contact record of a made-up node (a private address), with that id
// or a random one.
ZnByteBuffer ContactRecord(const UINT128& id);
ZnByteBuffer RandomRecord();

// A scripted peer connected to 127.0.0.1:port through the bind for the channel
// and the speed test; null when refused, the bind answer's code then in `code`.
std::unique_ptr<ScriptedPeer> BindScriptedPeer(uint16_t port, const UINT128& hash, uint32_t* code = nullptr);
// The bind for the channel and the speed test on a connected peer; false when
// refused (the bind answer's code then in `code`, the answer in `answer`) or cut.
bool BindPeer(ScriptedPeer& peer, const UINT128& hash, uint32_t* code = nullptr,
              const ZnByteBuffer& record = RandomRecord(), CZnParamMessage* answer = nullptr);

// A TCP listener on a loopback address (host order; 127.0.0.1 by default) that
// hands over the connections made to it.
class PeerListener {
public:
    explicit PeerListener(uint32_t address = 0x7F000001);
    ~PeerListener();
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    uint16_t Port() const { return m_port; }
    std::unique_ptr<ScriptedPeer> Accept(std::chrono::milliseconds wait = std::chrono::seconds(20));

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

} // namespace trx_test
