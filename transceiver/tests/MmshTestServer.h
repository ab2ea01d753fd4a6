#pragma once
// An MMS-over-HTTP server for tests and benchmarks: it answers the file request with
// the header in "$H" chunks and the switch request ("xPlayStrm=1") with the header
// and every packet in "$D" chunks, as fast as the socket takes them, for a number of
// loops (each opened by the header again) and ends with "$E"; a server named
// "ESS/" streams in its first answer. It keeps the
// connection for the switch or closes after the header, as servers do either.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "AsfTestFiles.h"
#include "LoopbackTestServer.h"

namespace asftest {

class MmshTestServer : public LoopbackTestServer {
public:
    struct Options {
        bool keepAlive = true;   // the switch comes on the connection of the file request
        std::string server = "Cougar/9.01.01.3814";
        int32_t loops = 1;
        bool end = true;         // "$E" after the last loop
    };

    MmshTestServer(Bytes header, std::vector<Bytes> packets, Options options);
    ~MmshTestServer() override;

    // Switch requests served so far, and the request heads received, in order.
    int32_t GetStreamsServed() const { return m_streams.load(); }
    std::vector<std::string> GetRequests() const;

protected:
    void Serve(int socket) override;

private:
    bool SendHeaderChunks(int socket) const;
    bool SendStream(int socket) const;

    Bytes m_header;
    std::vector<Bytes> m_packets;
    Options m_options;
    std::atomic<int32_t> m_streams{0};
    mutable std::mutex m_requestLock;
    std::vector<std::string> m_requests;
};

} // namespace asftest
