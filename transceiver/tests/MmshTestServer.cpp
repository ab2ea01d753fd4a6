/*
 * Answers MMS-over-HTTP requests with framed chunks built from a ready header and packet list.
 * Serve takes request heads off a connection one after another, records each for GetRequests under
 * a lock, and gives one of two answers: the header alone, or the whole stream through SendStream.
 * A header answer can leave the connection open for a further request, while a stream answer is
 * the last on its connection.
 */
#include "MmshTestServer.h"

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnWmspFramingHeader.h"

namespace asftest {

namespace {

void AppendChunk(ZnByteBuffer& out, uint16_t type, uint32_t location, const Bytes& payload, uint8_t flags = 0)
{
    CZnWmspFramingHeader::Write(out, type, location, 0, flags, payload.data(), static_cast<int32_t>(payload.size()));
}

} // namespace

MmshTestServer::MmshTestServer(Bytes header, std::vector<Bytes> packets, Options options)
    : m_header(std::move(header)), m_packets(std::move(packets)), m_options(std::move(options))
{
}

// Stop runs while the header, packets and request list that Serve uses still exist.
MmshTestServer::~MmshTestServer() { Stop(); }

// Hands out a copy made under the lock, so a test can look through it while Serve goes on
// appending.
std::vector<std::string> MmshTestServer::GetRequests() const
{
    std::lock_guard<std::mutex> guard(m_requestLock);
    return m_requests;
}

bool MmshTestServer::SendHeaderChunks(int socket) const
{
    ZnByteBuffer out;
    AppendChunk(out, CZnWmspFramingHeader::kHeaderWord, 0, m_header, CZnWmspFramingHeader::kFlagSingle);
    return SendAll(socket, out.GetReadPointer(), static_cast<size_t>(out.GetUnreadCount()));
}

bool MmshTestServer::SendStream(int socket) const
{
    // Counted across loops, not restarted: with 3 packets and 2 loops the data chunks carry 0 to 5
    // and the end chunk 6, while each header chunk carries 0.
    uint32_t location = 0;
    for (int32_t loop = 0; loop < m_options.loops; ++loop) {
        if (!SendHeaderChunks(socket))
            return false;
        // Packets go out in batches, so the socket, not the framing, sets the pace.
        ZnByteBuffer batch;
        for (const Bytes& packet : m_packets) {
            AppendChunk(batch, CZnWmspFramingHeader::kDataWord, location++, packet);
            if (batch.GetUnreadCount() >= 256 * 1024) {
                if (!SendAll(socket, batch.GetReadPointer(), static_cast<size_t>(batch.GetUnreadCount())))
                    return false;
                batch.Clear();
            }
        }
        // Sends what stayed below the batch limit; nothing is left when the last packet just
        // filled a batch or there are no packets.
        if (!batch.IsEmpty() && !SendAll(socket, batch.GetReadPointer(), static_cast<size_t>(batch.GetUnreadCount())))
            return false;
    }
    if (!m_options.end)
        return true;
    ZnByteBuffer end;
    AppendChunk(end, 0x4524 /* "$E" */, location, {});
    return SendAll(socket, end.GetReadPointer(), static_cast<size_t>(end.GetUnreadCount()));
}

void MmshTestServer::Serve(int socket)
{
    std::vector<uint8_t> received;
    for (;;) {
        size_t headEnd;
        // The search covers all bytes held, so a blank line split over two reads is still found,
        // and a head that already arrived behind the previous one is answered without reading.
        while ((headEnd = std::string(received.begin(), received.end()).find("\r\n\r\n")) == std::string::npos)
            if (!ReceiveSome(socket, received))
                return;
        // The 4 takes in the blank line: for "GET / HTTP/1.1" headEnd is 14 and the head 18 bytes
        // long. Later bytes stay in received as the start of the next request.
        const std::string head(received.begin(), received.begin() + static_cast<long>(headEnd) + 4);
        received.erase(received.begin(), received.begin() + static_cast<long>(headEnd) + 4);
        {
            // Recorded before the answer goes out, so a client that has its reply finds its
            // request listed. The lock is released before the sending, which may take long.
            std::lock_guard<std::mutex> guard(m_requestLock);
            m_requests.push_back(head);
        }
        // A server named "ESS/" streams in its first answer.
        const bool play = head.find("xPlayStrm=1") != std::string::npos || m_options.server.starts_with("ESS/");
        const std::string keep = m_options.keepAlive ? "keep-alive" : "close";
        if (play) {
            ++m_streams;
            // This reply gives no Content-Length, unlike the header answer below.
            const std::string reply = "HTTP/1.1 200 OK\r\nServer: " + m_options.server +
                                      "\r\nContent-Type: application/x-mms-framed\r\n"
                                      "Pragma: client-id=3344\r\nPragma: features=\"broadcast,playlist\"\r\n"
                                      "Cache-Control: no-cache\r\nConnection: " + keep + "\r\n\r\n";
            if (!SendText(socket, reply) || !SendStream(socket))
                return;
            return; // the stream ends the connection
        }
        // The chunk is built before the reply text because Content-Length must count its framing
        // as well as the header bytes; on a kept connection the client finds the end of the answer
        // by it.
        ZnByteBuffer chunks;
        AppendChunk(chunks, CZnWmspFramingHeader::kHeaderWord, 0, m_header, CZnWmspFramingHeader::kFlagSingle);
        const std::string reply = "HTTP/1.1 200 OK\r\nServer: " + m_options.server +
                                  "\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                                  "Pragma: no-cache\r\nPragma: client-id=3344, features=\"broadcast,playlist\"\r\n"
                                  "Content-Length: " + std::to_string(chunks.GetUnreadCount()) +
                                  "\r\nConnection: " + keep + "\r\n\r\n";
        if (!SendText(socket, reply) ||
            !SendAll(socket, chunks.GetReadPointer(), static_cast<size_t>(chunks.GetUnreadCount())))
            return;
        // Without keepAlive the switch request has to come on a new connection; with it the loop
        // waits here for the next head.
        if (!m_options.keepAlive)
            return;
    }
}

} // namespace asftest
