#include "platform/tests/LoopbackPort.h"
#include "ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <vector>

#include "core/ZnKadContactInfo.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "core/ZnScrambler.h"
#include "transceiver/ZnFtP2pMessage.h"

namespace trx_test {

namespace {

sockaddr_in Loopback(uint16_t port) { return test_support::LoopbackAddress(port); }

int RemainingMs(std::chrono::steady_clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

std::unique_ptr<ScriptedPeer> ScriptedPeer::Connect(uint16_t port)
{
    return Connect(0, ntohl(Loopback(port).sin_addr.s_addr), port);
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::Connect(uint32_t from, uint32_t to, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    sockaddr_in address = Loopback(port);
    address.sin_addr.s_addr = htonl(to);
    if ((from != 0 && bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<ScriptedPeer>(fd);
}

std::unique_ptr<ScriptedPeer> ScriptedPeer::ConnectIpv6(const uint8_t (&from)[16], const uint8_t (&to)[16],
                                                        uint16_t port)
{
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    std::memcpy(source.sin6_addr.s6_addr, from, sizeof from);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    std::memcpy(address.sin6_addr.s6_addr, to, sizeof to);
    address.sin6_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<ScriptedPeer>(fd);
}

ScriptedPeer::~ScriptedPeer()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool ScriptedPeer::SendRaw(const asftest::Bytes& bytes)
{
    asftest::Bytes scrambled = bytes;
    if (!scrambled.empty())
        ScrambleBuffer(m_sendPosition, scrambled.data(), int32_t(scrambled.size()));
    return Write(scrambled);
}

bool ScriptedPeer::Write(const asftest::Bytes& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

int64_t ScriptedPeer::ReadSome(uint8_t* into, size_t size, std::chrono::steady_clock::time_point until)
{
    pollfd ready{m_fd, POLLIN, 0};
    if (poll(&ready, 1, RemainingMs(until)) <= 0)
        return -1;
    const ssize_t n = recv(m_fd, into, size, 0);
    return n > 0 ? n : 0;
}

bool ScriptedPeer::Send(const CZnParamMessage& message)
{
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(message, bytes);
    return SendRaw(asftest::Bytes(bytes.GetReadPointer(), bytes.GetReadPointer() + bytes.GetUnreadCount()));
}

bool ScriptedPeer::Fill(std::chrono::steady_clock::time_point until)
{
    uint8_t chunk[65536];
    const int64_t n = ReadSome(chunk, sizeof chunk, until);
    if (n <= 0)
        return false;
    ScrambleBuffer(m_receivePosition, chunk, int32_t(n));
    m_pending.WriteBytes(chunk, int32_t(n));
    return true;
}

bool ScriptedPeer::ReadRaw(size_t count, asftest::Bytes& out, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    while (size_t(m_pending.GetUnreadCount()) < count)
        if (!Fill(until))
            return false;
    out.assign(m_pending.GetReadPointer(), m_pending.GetReadPointer() + count);
    m_pending.Skip(int32_t(count));
    return true;
}

bool ScriptedPeer::Read(CZnParamMessage& message, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (m_pending.GetUnreadCount() > 0) {
            const int32_t taken = ReadP2pMessage(m_pending, message);
            if (taken < 0)
                return false;
            if (taken > 0) {
                m_pending.Skip(taken);
                return true;
            }
        }
        if (!Fill(until))
            return false;
    }
}

bool ScriptedPeer::ReadType(int32_t type, CZnParamMessage& message, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    while (Read(message, std::chrono::milliseconds(RemainingMs(until))))
        if (GetP2pMessageType(message) == type)
            return true;
    return false;
}

bool ScriptedPeer::WaitForClose(std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        uint8_t chunk[65536];
        const int64_t n = ReadSome(chunk, sizeof chunk, until);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
    }
}

ZnByteBuffer RandomRecord()
{
    return ContactRecord(GenerateRandomUint128());
}

ZnByteBuffer ContactRecord(const UINT128& id)
{
    ZnKadContactInfo record;
    record.contactId = id;
    record.age = 1;
    record.timeToLive = 600;
    record.addresses.localIpv4.Add(0x0A000001);
    record.addresses.localIpv4TcpPorts.Add(4000);
    CZnParamMessage message;
    ZnKadContactInfo::AddParameters(record, message, true, true);
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(message, bytes);
    return bytes;
}

std::unique_ptr<ScriptedPeer> BindScriptedPeer(uint16_t port, const UINT128& hash, uint32_t* code)
{
    std::unique_ptr<ScriptedPeer> peer = ScriptedPeer::Connect(port);
    return peer && BindPeer(*peer, hash, code) ? std::move(peer) : nullptr;
}

bool BindPeer(ScriptedPeer& peer, const UINT128& hash, uint32_t* code, const ZnByteBuffer& record,
              CZnParamMessage* answer)
{
    CZnParamMessage message;
    BuildBindRequest(message, hash, record);
    if (!peer.Send(message) || !peer.ReadType(P2P_BIND_RESPONSE, message))
        return false;
    if (answer)
        *answer = message;
    uint32_t result = 1;
    ReadP2pNumber(message, PARAM_RESULT_CODE, result);
    if (code)
        *code = result;
    if (result != P2P_RESULT_OK)
        return false;
    ZnByteBuffer payload;
    payload.WriteBytes(std::vector<uint8_t>(kSpeedTestBytes, 7).data(), kSpeedTestBytes);
    BuildSpeedTest(message, P2P_SPEED_TEST_REQUEST, payload);
    return peer.Send(message) && peer.ReadType(P2P_SPEED_TEST_RESPONSE, message);
}

PeerListener::PeerListener(uint32_t at)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    address.sin_addr.s_addr = htonl(at);
    socklen_t length = sizeof address;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 8) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
}

PeerListener::~PeerListener()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::unique_ptr<ScriptedPeer> PeerListener::Accept(std::chrono::milliseconds wait)
{
    pollfd ready{m_fd, POLLIN, 0};
    if (m_fd < 0 || poll(&ready, 1, int(wait.count())) <= 0)
        return nullptr;
    const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? std::make_unique<ScriptedPeer>(fd) : nullptr;
}

} // namespace trx_test
