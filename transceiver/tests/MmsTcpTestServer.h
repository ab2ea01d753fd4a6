#pragma once
// An MMS-over-TCP server for the tests that replays an ASF file: it answers the
// connect, transport, open, header, stream-switch and play commands, sends the
// header in header data packets and then every data packet, and ends the stream.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AsfTestFiles.h"
#include "LoopbackTestServer.h"

namespace asftest {

class MmsTcpTestServer : public LoopbackTestServer {
public:
    // Ways the server misbehaves, for the clients' failure handling.
    enum class Fault {
        None,
        Garbage,       // answers the connect with bytes that are no message
        CutMidMessage, // sends half of the connect's answer and closes
        HugeLength,    // answers the connect with a command of a 4 GB length
        FailingOpen,   // the open's answer reports a failure in its result code
        Silent,        // reads every command and never answers
        StreamChange,  // after a few data packets, the end of an entry, a change of stream, nothing more
        Redirect,      // answers the open with a redirect to the redirect URL
        EndlessHeader, // header data packets that never end the header
        DataForReply,  // answers the connect with a data packet
        ShortOpen,     // the open's answer is too short to describe a file
    };

    // `file`: its header (Header Object and Data Object header) and data packets.
    explicit MmsTcpTestServer(AsfFile file, uint32_t packetSize);
    ~MmsTcpTestServer() override { Stop(); }

    // The first `connections` connections (all when negative) meet the fault; later
    // ones are served well. Set before clients connect.
    void SetFault(Fault fault, int32_t connections = -1);
    void SetRedirectUrl(const std::u16string& url) { m_redirectUrl = url; }
    // A ping goes out before every answer; the client's pongs are recorded as 0x1B.
    void SetPingFirst(bool on) { m_pingFirst = on; }
    // The most header bytes one header data packet carries.
    void SetHeaderChunk(size_t bytes) { m_headerChunk = bytes; }

    // The command numbers clients sent, in order.
    std::vector<uint16_t> GetReceivedCommands();

protected:
    void Serve(int socket) override;

private:
    bool Reply(int socket, uint16_t number, uint32_t word1, uint32_t word2, const std::vector<uint8_t>& body);
    // The answer to the connect, or what the fault sends in its place; false ends
    // the connection.
    bool AnswerConnect(int socket, Fault fault);
    bool SendHeader(int socket, uint8_t incarnation, Fault fault);
    bool SendPackets(int socket, uint8_t incarnation, Fault fault);
    // Reads until the client leaves or the server stops.
    static void DrainUntilClosed(int socket);

    AsfFile m_file;
    uint32_t m_packetSize;
    std::atomic<uint32_t> m_sequence{0};
    Fault m_fault = Fault::None;
    int32_t m_faultyConnections = -1;
    std::atomic<int32_t> m_served{0};
    std::u16string m_redirectUrl;
    bool m_pingFirst = false;
    size_t m_headerChunk = 4096;
    std::mutex m_lock;
    std::vector<uint16_t> m_received;
};

} // namespace asftest
