#pragma once
// A Windows Media flavoured RTSP server for the tests that replays an ASF file over
// the RTSP connection: DESCRIBE gives an SDP with the ASF header ("a=pgmpu"), one
// control per stream and "X-Playlist-Gen-Id"; SETUP takes interleaved channels;
// PLAY sends every data packet as RTP-carried ASF in "$" frames on the first track's
// channel, with RTCP sender reports on the channel after it. Options: whole packets
// with their length (the 0x40 bit) or fragments by offset, sender reports, an
// ANNOUNCE of a new playlist during play, a 302 from one path to another, an end
// notice after the last packet; and misbehaviour: garbage instead of the stream,
// a connection cut in the middle of a frame, and a description of a 4 GB length.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AsfTestFiles.h"
#include "LoopbackTestServer.h"

namespace asftest {

struct RtspTestServerOptions {
    bool lengthBit = true;          // false: fragments by offset, the marker on the last
    uint32_t fragmentSize = 1200;   // ASF bytes per fragment
    bool senderReports = true;      // an RTCP sender report every 16 packets
    uint32_t announceAfter = 0;     // packets after which an ANNOUNCE goes out; 0: none
    std::string redirectFrom;       // a path answered with 302 to `redirectTo`
    std::string redirectTo;
    bool endNotice = false;         // an end-of-playlist notice after the last packet
    // Misbehaviour.
    bool garbageAfterPlay = false;  // bytes that are no frame and no message after PLAY
    uint32_t cutAfter = 0;          // packets after which a frame is cut off and the connection closed
    bool hugeDescription = false;   // DESCRIBE answered with "Content-Length: 4294967296"
};

class RtspTestServer : public LoopbackTestServer {
public:
    RtspTestServer(AsfFile file, RtspTestServerOptions options);
    ~RtspTestServer() override { Stop(); }

    // The methods of the requests clients sent, in order, and the answers to the
    // server's own requests.
    std::vector<std::string> GetMethods();
    // The data packets as the server sends them (see AsSent in the .cpp).
    static std::vector<std::vector<uint8_t>> PacketsAsSent(const AsfFile& file);

protected:
    void Serve(int socket) override;

private:
    std::string Description(const std::string& base) const;
    bool Play(int socket, const std::vector<int>& tracks, std::vector<uint8_t>& received);
    bool SendRtp(int socket, int channel, uint16_t sequence, uint32_t timestamp, bool marker, const std::vector<uint8_t>& payload);
    bool SendSenderReport(int socket, int channel, uint32_t timestamp, uint32_t packets, uint32_t octets);
    void Note(const std::string& method);

    AsfFile m_file;
    RtspTestServerOptions m_options;
    std::string m_base; // "rtsp://127.0.0.1:<port>/<path>" of the last DESCRIBE
    std::mutex m_lock;
    std::vector<std::string> m_methods;
};

} // namespace asftest
