#pragma once
// An MMS-over-TCP server for the tests that replays an ASF file: it answers the
// connect, transport, open, header, stream-switch and play commands, sends the
// header in header data packets and then every data packet, and ends the stream.
#include <cstdint>
#include <mutex>
#include <vector>

#include "AsfTestFiles.h"
#include "LoopbackTestServer.h"

namespace asftest {

class MmsTcpTestServer : public LoopbackTestServer {
public:
    // `file`: its header (Header Object and Data Object header) and data packets.
    explicit MmsTcpTestServer(AsfFile file, uint32_t packetSize);
    ~MmsTcpTestServer() override { Stop(); }

    // The command numbers clients sent, in order.
    std::vector<uint16_t> GetReceivedCommands();

protected:
    void Serve(int socket) override;

private:
    bool Reply(int socket, uint16_t number, uint32_t word1, uint32_t word2, const std::vector<uint8_t>& body);
    bool SendHeader(int socket, uint8_t incarnation);
    bool SendPackets(int socket, uint8_t incarnation);

    AsfFile m_file;
    uint32_t m_packetSize;
    uint32_t m_sequence = 0;
    std::mutex m_lock;
    std::vector<uint16_t> m_received;
};

} // namespace asftest
