/*
 * Plays a Windows Media RTSP server for the client tests, streaming an ASF file over one TCP
 * connection and misbehaving on request. Serve reads requests from a buffer of received bytes,
 * notes each one and answers it; DESCRIBE turns the file's header into a description, SETUP
 * collects channels, and PLAY hands the connection to Play, which sends the packets as interleaved
 * frames. A client has to go through DESCRIBE and SETUP before PLAY, because Play uses the address
 * stored by the one and the channels gathered by the other. The noted methods are kept under a
 * lock, so a test can read them while the server runs.
 */
#include "RtspTestServer.h"

#include <sys/socket.h>

#include <cstring>

#include "core/ZnBase64.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "platform/Utf.h"
#include "transceiver/ZnAsfGuidName.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnAsfPacketInfo.h"
#include "transceiver/protocols/ZnRtspDescription.h"

namespace asftest {

namespace {

// The SETUP answer spells out the same value as text, so the two have to be changed together.
constexpr uint32_t kSsrc = 0x5EED0001;
// Reports follow packets 1, 17, 33 and so on, which gives even a very short stream one report.
constexpr uint32_t kReportEvery = 16;
// The full form with the timeout goes into the SETUP answer only. The other messages repeat the
// bare number, which must stay the same.
constexpr const char* kSession = "4477321;timeout=60";

// Writes the low 16 bits, high byte first, as RTP and its framing want them: 0x1234 becomes 12 34.
// Higher bits are dropped, so callers must keep lengths below 65536.
void Be16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Be32(std::vector<uint8_t>& out, uint32_t v)
{
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}

uint32_t SendTimeOf(const std::vector<uint8_t>& packet)
{
    ZnAsfPacketInfo info;
    ZnByteBuffer buffer;
    buffer.WriteBytes(packet.data(), static_cast<int32_t>(packet.size()));
    // A packet that does not parse gets time 0 and is sent all the same.
    return ZnAsfPacketInfo::Parse(info, buffer) > 0 ? info.sendTime : 0;
}

std::string Header(const CZnHttpRequest& request, std::u16string_view name)
{
    std::u16string value;
    request.headers.GetHeaderValue(value, name);
    return platform::Utf16ToUtf8(value);
}

std::string PathOf(const std::string& uri)
{
    const size_t scheme = uri.find("://");
    const size_t slash = uri.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? std::string() : uri.substr(slash + 1);
}

// A media server sends each data packet as long as its content: the padding a file
// gives its fixed-size packets is dropped (its length field set to 0) and the packet
// gets a 16-bit packet length field where the file left it out.
std::vector<uint8_t> AsSent(const std::vector<uint8_t>& packet)
{
    if (packet.empty())
        return packet;
    // A set top bit in the first byte means that error correction data comes first, with its
    // length in the low four bits. A first byte of 0x82 puts the flags at 1 + 2 = 3; without that
    // bit they stand at 0.
    const size_t flagsAt = (packet[0] & 0x80) ? 1 + (packet[0] & 0x0F) : 0;
    if (flagsAt + 2 > packet.size())
        return packet;
    const uint8_t lengthFlags = packet[flagsAt];
    // Each field's size is a two-bit code in the flags byte, and the codes 0 to 3 stand for 0, 1,
    // 2 and 4 bytes.
    const int fieldSize[4] = {0, 1, 2, 4};
    const int lengthSize = fieldSize[(lengthFlags >> 5) & 3];
    const int sequenceSize = fieldSize[(lengthFlags >> 1) & 3];
    const int paddingSize = fieldSize[(lengthFlags >> 3) & 3];
    // A packet that already has a length field, or whose padding field has four bytes, is sent as
    // it stands.
    if (lengthSize != 0 || paddingSize > 2)
        return packet;
    // The two flag bytes are followed by packet length, sequence and padding length. The packet
    // length is known to be absent here, so only the sequence lies in between.
    const size_t paddingAt = flagsAt + 2 + static_cast<size_t>(sequenceSize);
    if (paddingAt + static_cast<size_t>(paddingSize) > packet.size())
        return packet;
    size_t padding = 0;
    // The field is little-endian: the bytes 10 01 give 0x0110, or 272.
    for (int i = 0; i < paddingSize; ++i)
        padding |= size_t{packet[paddingAt + static_cast<size_t>(i)]} << (8 * i);
    // The padding cannot be longer than what follows its own length field. Without this check the
    // copy below could end before it begins.
    if (padding > packet.size() - paddingAt - static_cast<size_t>(paddingSize))
        return packet;

    std::vector<uint8_t> out(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(flagsAt + 2));
    // Sets the packet length code to 2, a 16-bit field. An OR is enough because the code was found
    // to be 0 above.
    out[flagsAt] |= 0x40;
    // The length counts the two bytes of its own field. A 3200-byte packet with 700 bytes of
    // padding becomes 3200 - 700 + 2 = 2502, written low byte first as C6 09.
    const size_t length = packet.size() - padding + 2;
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), packet.begin() + static_cast<ptrdiff_t>(flagsAt + 2), packet.end() - static_cast<ptrdiff_t>(padding));
    // The inserted length field has moved the padding field two bytes on. It keeps its size and
    // only its value becomes 0, so the flags that describe it still hold.
    for (int i = 0; i < paddingSize; ++i)
        out[paddingAt + 2 + static_cast<size_t>(i)] = 0;
    return out;
}

} // namespace

// Goes through the same AsSent as Play does, so a test can compare what the client filed with the
// very bytes that were sent.
std::vector<std::vector<uint8_t>> RtspTestServer::PacketsAsSent(const AsfFile& file)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& packet : file.packets)
        out.push_back(AsSent(packet));
    return out;
}

RtspTestServer::RtspTestServer(AsfFile file, RtspTestServerOptions options)
    : m_file(std::move(file)), m_options(std::move(options))
{
}

std::vector<std::string> RtspTestServer::GetMethods()
{
    // The list is copied under the lock, so the caller's copy stays unchanged while the serving
    // thread adds to the original.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_methods;
}

void RtspTestServer::Note(const std::string& method)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_methods.push_back(method);
}

std::string RtspTestServer::Description(const std::string& base) const
{
    ZnByteBuffer header;
    header.WriteBytes(m_file.header.data(), static_cast<int32_t>(m_file.header.size()));
    ZnAsfHeaderInfo info;
    AsfHeaderParser(header, info);
    // The whole ASF header travels inside the description as base64; the parsed form above serves
    // only to list the streams.
    const std::u16string encoded = Base64EncodeToString(m_file.header.data(), m_file.header.size(), true);
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=T\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                      "a=control:" + base + "\r\n"
                      "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," + platform::Utf16ToUtf8(encoded) + "\r\n";
    for (const auto& stream : info.streams) {
        // A stream of any other type than audio is announced as video.
        const bool audio = stream.streamType == AsfGuid::AudioMedia;
        const std::string number = std::to_string(stream.streamNumber);
        // The bandwidth line is in kilobits, so an average of 128000 bits per second gives 128.
        // The clock rate of 1000 makes RTP timestamps count milliseconds, which lets Play use a
        // packet's send time unchanged.
        sdp += std::string("m=") + (audio ? "audio" : "video") + " 0 RTP/AVP 96\r\n"
               "b=AS:" + std::to_string(stream.averageBitrate / 1000) + "\r\n"
               "a=rtpmap:96 x-asf-pf/1000\r\na=control:stream=" + number + "\r\na=stream:" + number + "\r\n";
    }
    return sdp;
}

bool RtspTestServer::SendRtp(int socket, int channel, uint16_t sequence, uint32_t timestamp, bool marker,
                             const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame = {'$', static_cast<uint8_t>(channel)};
    // The frame length covers the 12 bytes of RTP header and the payload, but not the four bytes
    // of framing. It has 16 bits, so a payload may have at most 65523 bytes.
    Be16(frame, static_cast<uint32_t>(12 + payload.size()));
    frame.push_back(0x80);
    // The marker is the top bit above the payload type. Type 96 is the one the description
    // announces, so a marked packet has E0 here and an unmarked one 60.
    frame.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | 96));
    Be16(frame, sequence);
    Be32(frame, timestamp);
    Be32(frame, kSsrc);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return SendAll(socket, frame.data(), frame.size());
}

bool RtspTestServer::SendSenderReport(int socket, int channel, uint32_t timestamp, uint32_t packets, uint32_t octets)
{
    // The report goes out on the channel after the data channel. It has 28 bytes, and its own
    // length field counts 32-bit words less one: 28 / 4 - 1 = 6.
    std::vector<uint8_t> frame = {'$', static_cast<uint8_t>(channel + 1), 0, 28, 0x80, 200, 0, 6};
    Be32(frame, kSsrc);
    Be32(frame, 3'900'000'000u + timestamp / 1000); // NTP seconds
    // The factor is 2^32 / 1000 rounded down, so milliseconds become a fraction of a second: a
    // timestamp of 2500 adds 2 whole seconds and leaves 500 * 4294967 = 2147483500, about half of
    // 2^32. The largest case, 999, still fits into 32 bits.
    Be32(frame, (timestamp % 1000) * 4294967u);     // NTP fraction
    Be32(frame, timestamp);
    Be32(frame, packets);
    Be32(frame, octets);
    return SendAll(socket, frame.data(), frame.size());
}

bool RtspTestServer::Play(int socket, const std::vector<int>& tracks, std::vector<uint8_t>& received)
{
    // The list must not be empty, which Serve checks before the call. All data goes out on the
    // first track's channel, whichever streams a packet holds.
    const int channel = tracks.front();
    // Counts RTP packets, while `sent` counts ASF packets; the two drift apart as soon as packets
    // are sent in fragments. Both start again with each PLAY.
    uint16_t sequence = 1;
    uint32_t octets = 0;
    uint32_t sent = 0;
    for (const auto& filePacket : m_file.packets) {
        const std::vector<uint8_t> packet = AsSent(filePacket);
        const uint32_t timestamp = SendTimeOf(packet);
        if (m_options.lengthBit) {
            // Whole: flags, 24-bit length of this header and the packet, a relative timestamp.
            std::vector<uint8_t> payload = {0x40 | 0x20};
            // The 8 bytes are one of flags, three of length and four of timestamp. A 2502-byte
            // packet gives 2510, written as 00 09 CE.
            const uint32_t length = static_cast<uint32_t>(8 + packet.size());
            payload.push_back(static_cast<uint8_t>(length >> 16));
            Be16(payload, length & 0xFFFF);
            Be32(payload, 0);
            payload.insert(payload.end(), packet.begin(), packet.end());
            if (!SendRtp(socket, channel, sequence++, timestamp, true, payload))
                return false;
        } else {
            // With a fragment size of 1000, a 2502-byte packet leaves in parts of 1000, 1000 and
            // 502 bytes at offsets 0, 1000 and 2000. They share one timestamp, and only the last
            // carries the marker. The size must be above 0, or the loop would not advance.
            for (size_t at = 0; at < packet.size(); at += m_options.fragmentSize) {
                const size_t n = std::min<size_t>(m_options.fragmentSize, packet.size() - at);
                std::vector<uint8_t> payload = {0x00, static_cast<uint8_t>(at >> 16)};
                Be16(payload, static_cast<uint32_t>(at & 0xFFFF));
                payload.insert(payload.end(), packet.begin() + static_cast<ptrdiff_t>(at),
                               packet.begin() + static_cast<ptrdiff_t>(at + n));
                if (!SendRtp(socket, channel, sequence++, timestamp, at + n == packet.size(), payload))
                    return false;
            }
        }
        octets += static_cast<uint32_t>(packet.size());
        ++sent;
        if (m_options.cutAfter != 0 && sent == m_options.cutAfter) {
            // Half of the next frame's head and body, then the connection ends.
            const uint8_t cut[] = {'$', static_cast<uint8_t>(channel), 0x05, 0xDC, 0x80, 96, 0};
            SendAll(socket, cut, sizeof cut);
            return false;
        }
        // The sequence number already points to the next packet, so one less is the number of RTP
        // packets sent so far.
        if (m_options.senderReports && sent % kReportEvery == 1
            && !SendSenderReport(socket, channel, timestamp, sequence - 1u, octets))
            return false;
        // Keep the client's reports from filling the connection.
        uint8_t chunk[4096];
        // The read does not block and stops when nothing is waiting. The bytes are kept rather
        // than thrown away, because a request may be among them that Serve has to answer after
        // Play returns.
        for (ssize_t got; (got = recv(socket, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
            received.insert(received.end(), chunk, chunk + got);
        if (m_options.announceAfter != 0 && sent == m_options.announceAfter) {
            const std::string sdp = Description(m_base);
            // Play ends here with the connection still open, so that Serve can read the client's
            // answer and its new negotiation. The next PLAY starts again from the first packet.
            return SendText(socket, "ANNOUNCE " + m_base + " RTSP/1.0\r\nCSeq: 1\r\nSession: 4477321\r\n"
                                    "X-Playlist-Gen-Id: 2\r\nContent-Type: application/sdp\r\nContent-Length: "
                                    + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
        }
    }
    // Replaces the goodbye below: the client learns of the end from the notice alone.
    if (m_options.endNotice)
        return SendText(socket, "SET_PARAMETER " + m_base + " RTSP/1.0\r\nCSeq: 2\r\nSession: 4477321\r\n"
                                "Content-Type: application/x-wms-extension-cmd\r\nX-Notice: 2101 \"end of playlist\"\r\n"
                                "Content-Length: 0\r\n\r\n");
    // The end: a goodbye on the report channel of every track.
    for (const int track : tracks) {
        // Eight bytes with one source in the list; as in the report, the length field counts
        // 32-bit words less one, here 8 / 4 - 1 = 1.
        std::vector<uint8_t> bye = {'$', static_cast<uint8_t>(track + 1), 0, 8, 0x81, 203, 0, 1};
        Be32(bye, kSsrc);
        if (!SendAll(socket, bye.data(), bye.size()))
            return false;
    }
    return true;
}

void RtspTestServer::Serve(int socket)
{
    std::vector<uint8_t> received;
    std::vector<int> tracks; // the first channel of each track set up
    for (;;) {
        ZnByteBuffer in;
        // The buffer is built anew from `received` on each pass, so an attempt to parse a message
        // that is still incomplete loses nothing.
        in.WriteBytes(received.data(), static_cast<int32_t>(received.size()));
        if (!SkipRtspInterleavedFrames(in)) {
            if (!ReceiveSome(socket, received))
                return;
            continue;
        }
        // Dropping the skipped frames makes `received` begin at the same byte as the unread part
        // of `in`. The erase calls below rely on that when they take `taken` bytes off the front.
        received.erase(received.begin(), received.begin() + in.GetReadPosition());
        // The client also answers the server's own ANNOUNCE and SET_PARAMETER. Such an answer has
        // to be told apart before the bytes are parsed as a request.
        if (in.GetUnreadCount() >= 5 && std::memcmp(in.GetReadPointer(), "RTSP/", 5) == 0) {
            CZnHttpResponse answer;
            const int32_t taken = answer.Parse(in);
            if (taken < 0)
                return;
            if (taken > 0) {
                // The status is put among the methods, so a test can check where in the sequence
                // the client answered.
                Note("answer " + std::to_string(answer.statusCode));
                received.erase(received.begin(), received.begin() + taken);
                continue;
            }
        }
        CZnHttpRequest request;
        const int32_t taken = in.GetUnreadCount() == 0 ? 0 : request.Parse(in);
        if (taken < 0)
            return;
        if (taken == 0) {
            if (!ReceiveSome(socket, received))
                return;
            continue;
        }
        // Taken off before the request is handled, because Play appends to the same buffer and the
        // request must not be met again afterwards.
        received.erase(received.begin(), received.begin() + taken);
        const std::string method = platform::Utf16ToUtf8(request.method);
        const std::string uri = platform::Utf16ToUtf8(request.uri);
        // Noted before it is answered, so requests that are redirected or refused appear in the
        // list as well.
        Note(method);
        // The client's CSeq is sent back so that it can match the answer to its request. The 302
        // and 405 answers carry it too but build their own first line.
        const std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + Header(request, u"CSeq") + "\r\nServer: WMServer/9.1.1.5001\r\n";
        bool ok = true;
        if (method == "OPTIONS") {
            ok = SendText(socket, head + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n\r\n");
        } else if (method == "DESCRIBE" && !m_options.redirectFrom.empty() && PathOf(uri) == m_options.redirectFrom) {
            // The new location is on this same server and port, so the test sees both requests in
            // one list of methods.
            ok = SendText(socket, "RTSP/1.0 302 Moved Temporarily\r\nCSeq: " + Header(request, u"CSeq") + "\r\nLocation: rtsp://127.0.0.1:"
                                      + std::to_string(GetPort()) + "/" + m_options.redirectTo + "\r\n\r\n");
        } else if (method == "DESCRIBE" && m_options.hugeDescription) {
            // The length is 2^32, one more than 32 bits can hold, and would be 0 if cut to that
            // size. Only the five bytes of "v=0" and its line end follow.
            ok = SendText(socket, head + "Content-Type: application/sdp\r\nX-Playlist-Gen-Id: 1\r\n"
                                      "Content-Length: 4294967296\r\n\r\nv=0\r\n");
        } else if (method == "DESCRIBE") {
            // Stored because Play addresses its ANNOUNCE and SET_PARAMETER to it later. The slash
            // added in Content-Base lets the relative "stream=" names of the tracks resolve below
            // it.
            m_base = "rtsp://127.0.0.1:" + std::to_string(GetPort()) + "/" + PathOf(uri);
            const std::string sdp = Description(m_base);
            ok = SendText(socket, head + "Content-Type: application/sdp\r\nContent-Base: " + m_base + "/\r\nX-Playlist-Gen-Id: 1\r\n"
                                      "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
        } else if (method == "SETUP") {
            const std::string transport = Header(request, u"Transport");
            const size_t at = transport.find("interleaved=");
            // The 12 is the length of "interleaved=". From "interleaved=2-3" atoi reads 2 and
            // stops at the dash, and the answer offers 2-3 again. Without such a field the track
            // gets channel 0.
            const int first = at == std::string::npos ? 0 : std::atoi(transport.c_str() + at + 12);
            tracks.push_back(first);
            ok = SendText(socket, head + "Session: " + kSession + "\r\nTransport: RTP/AVP/TCP;unicast;interleaved="
                                      + std::to_string(first) + "-" + std::to_string(first + 1) + ";ssrc=5eed0001;mode=PLAY\r\n\r\n");
        } else if (method == "PLAY" && m_options.garbageAfterPlay) {
            // The PLAY is first answered as usual, so the client is already waiting for frames
            // when bytes come that are neither a frame nor a message.
            ok = SendText(socket, head + "Session: 4477321\r\nRange: npt=0.000-\r\n\r\n")
                 && SendText(socket, std::string(64, '\x17') + "no stream here\r\n\r\n");
        } else if (method == "PLAY") {
            // The order of the conditions matters: the answer leaves before the first packet, and
            // a PLAY without any SETUP closes the connection before Play can ask for the first of
            // no tracks.
            ok = SendText(socket, head + "Session: 4477321\r\nRange: npt=0.000-\r\n\r\n") && !tracks.empty()
                 && Play(socket, tracks, received);
        } else if (method == "TEARDOWN" || method == "GET_PARAMETER" || method == "SET_PARAMETER") {
            // The connection stays open after a TEARDOWN, since a client that follows a new
            // playlist sets up its tracks on the same one.
            ok = SendText(socket, head + "Session: 4477321\r\nContent-Length: 0\r\n\r\n");
        } else {
            ok = SendText(socket, "RTSP/1.0 405 Method Not Allowed\r\nCSeq: " + Header(request, u"CSeq") + "\r\n\r\n");
        }
        if (!ok)
            return;
    }
}

} // namespace asftest
