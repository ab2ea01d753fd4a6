/*
 * Plays the server side of MMS over TCP, one connection per call of Serve, which cuts the incoming
 * bytes into commands, records their numbers and sends the matching answers. The order of commands
 * is left to the client: each is answered as it comes, with no check of what went before. The
 * fault is settled once when a connection begins and handed to the sending steps, which return
 * false when the connection is to end. The sequence counter, the count of connections and the
 * record of commands belong to the server, so they run on across connections.
 */
#include "MmsTcpTestServer.h"

#include "transceiver/protocols/ZnMmsMessage.h"

namespace asftest {

namespace {

constexpr uint32_t kPlayIncarnation = 0xF0F0F0EF;

// Appends the value lowest byte first, whatever the machine's own byte order: 0x0004000B becomes
// 0B 00 04 00.
void Le32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads a little-endian word at a byte offset of the body, or gives `otherwise` when fewer than
// four bytes are left there, so a short command still gets an answer.
uint32_t WordAt(const ZnByteBuffer& body, int32_t at, uint32_t otherwise)
{
    if (body.GetUnreadCount() < at + 4)
        return otherwise;
    const uint8_t* p = body.GetReadPointer() + at;
    // The top byte is widened to unsigned first, because a byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// What follows the result code and play incarnation in the answer to an open: the
// file's attributes, duration, packet size and count, bit rate and header size.
std::vector<uint8_t> OpenFileBody(const AsfFile& file, uint32_t packetSize)
{
    // The fields are found by position, so each filler must keep its length: the packet size lands
    // at offset 44, the header size at 60, and the whole is 100 bytes.
    std::vector<uint8_t> body;
    Le32(body, 1);          // open file id
    Le32(body, 0);          // padding
    Le32(body, 0);          // file name
    Le32(body, 0);          // attributes
    body.insert(body.end(), 8, 0); // duration (a double)
    Le32(body, static_cast<uint32_t>(file.packets.size()));
    body.insert(body.end(), 16, 0);
    Le32(body, packetSize);
    Le32(body, static_cast<uint32_t>(file.packets.size()));
    Le32(body, 0);
    Le32(body, 0);          // bit rate
    Le32(body, static_cast<uint32_t>(file.header.size()));
    body.insert(body.end(), 36, 0);
    return body;
}

// A command as this server frames it.
std::vector<uint8_t> Command(uint16_t number, uint32_t sequence, uint32_t word1, uint32_t word2,
                             const std::vector<uint8_t>& body)
{
    ZnByteBuffer bodyBuffer;
    bodyBuffer.WriteBytes(body.data(), static_cast<int32_t>(body.size()));
    ZnByteBuffer out;
    WriteMmsCommand(out, number, sequence, word1, word2, bodyBuffer, true, 4);
    return std::vector<uint8_t>(out.GetReadPointer(), out.GetReadPointer() + out.GetUnreadCount());
}

// UTF-16 text with the low byte of each unit first and a two-byte zero at the end; 'm' becomes 6D
// 00.
std::vector<uint8_t> Utf16Z(const std::u16string& text)
{
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.insert(bytes.end(), 2, 0);
    return bytes;
}

// Data packets the stream runs before a change of stream.
constexpr size_t kPacketsBeforeChange = 10;
constexpr uint32_t kFileNotFound = 0x80070002;

} // namespace

MmsTcpTestServer::MmsTcpTestServer(AsfFile file, uint32_t packetSize) : m_file(std::move(file)), m_packetSize(packetSize) {}

void MmsTcpTestServer::SetFault(Fault fault, int32_t connections)
{
    m_fault = fault;
    m_faultyConnections = connections;
}

void MmsTcpTestServer::DrainUntilClosed(int socket)
{
    // Holding the socket open leaves it to the client to end the connection. Closing at once could
    // look like a server that left, which the tests expect to be reported differently from an
    // unreadable message.
    std::vector<uint8_t> ignored;
    while (ReceiveSome(socket, ignored))
        ignored.clear();
}

std::vector<uint16_t> MmsTcpTestServer::GetReceivedCommands()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

bool MmsTcpTestServer::Reply(int socket, uint16_t number, uint32_t word1, uint32_t word2, const std::vector<uint8_t>& body)
{
    // Each message takes the next sequence number; the counter does not restart for a new
    // connection.
    const std::vector<uint8_t> bytes = Command(number, m_sequence++, word1, word2, body);
    return SendAll(socket, bytes.data(), bytes.size());
}

bool MmsTcpTestServer::AnswerConnect(int socket, Fault fault)
{
    // Protocol revisions and no version texts.
    std::vector<uint8_t> body;
    Le32(body, 0x0004000B);
    Le32(body, 0x0003001C);
    body.insert(body.end(), 40, 0);
    std::vector<uint8_t> answer = Command(0x01, m_sequence++, 0, kPlayIncarnation, body);
    switch (fault) {
    case Fault::Garbage: {
        // Neither a command nor a data packet: the length of a data packet is 5.
        static const uint8_t junk[] = {'J', 'U', 'N', 'K', 0x00, 0x00, 0x05, 0x00, 'j', 'u', 'n', 'k'};
        if (SendAll(socket, junk, sizeof junk))
            DrainUntilClosed(socket);
        return false;
    }
    case Fault::DataForReply: {
        // A well-formed data packet: location 0, incarnation 4, flags 0 and length 12, which is
        // the 8-byte packet header plus the four bytes of data.
        static const uint8_t data[] = {0, 0, 0, 0, 4, 0, 12, 0, 'd', 'a', 't', 'a'};
        if (SendAll(socket, data, sizeof data))
            DrainUntilClosed(socket);
        return false;
    }
    // No draining here: the connection has to end while the client still waits for the second
    // half.
    case Fault::CutMidMessage: SendAll(socket, answer.data(), answer.size() / 2); return false;
    case Fault::HugeLength:
        // Only the length at bytes 8 to 11 is overwritten, giving F0 FF FF FF; the rest of the
        // answer stays as built.
        for (int i = 0; i < 4; ++i)
            answer[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(0xFFFFFFF0u >> (8 * i));
        if (SendAll(socket, answer.data(), answer.size()))
            DrainUntilClosed(socket);
        return false;
    default: return SendAll(socket, answer.data(), answer.size());
    }
}

bool MmsTcpTestServer::SendHeader(int socket, uint8_t incarnation, Fault fault)
{
    if (fault == Fault::EndlessHeader) {
        // Packets of the largest size, none of them the last, until the client leaves.
        std::vector<uint8_t> packet = {0, 0, 0, 0, incarnation, 0, 0xFF, 0xFF};
        // The length field counts the 8-byte packet header too, so the packet is filled up to
        // exactly 0xFFFF bytes. Its flags stay 0, marking neither a first nor a last packet.
        packet.resize(0xFFFF, 'h');
        while (SendAll(socket, packet.data(), packet.size())) {
        }
        return false;
    }
    const auto& header = m_file.header;
    uint32_t location = 0;
    // A 10000-byte header in chunks of 4096 goes out as 4096, 4096 and 1808 bytes with flags 4, 0
    // and 8; one that fits a single packet carries both flags, 0x0C. The chunk must be at least 1
    // for the loop to advance, and at most 65527 for the length with its 8 extra bytes to fit 16
    // bits.
    for (size_t at = 0; at < header.size(); at += m_headerChunk) {
        const size_t n = std::min(m_headerChunk, header.size() - at);
        const bool first = at == 0;
        const bool last = at + n == header.size();
        std::vector<uint8_t> packet;
        Le32(packet, location++);
        packet.push_back(incarnation);
        packet.push_back(static_cast<uint8_t>((first ? 0x04 : 0) | (last ? 0x08 : 0)));
        packet.push_back(static_cast<uint8_t>((n + 8) & 0xFF));
        packet.push_back(static_cast<uint8_t>((n + 8) >> 8));
        packet.insert(packet.end(), header.begin() + static_cast<ptrdiff_t>(at), header.begin() + static_cast<ptrdiff_t>(at + n));
        if (!SendAll(socket, packet.data(), packet.size()))
            return false;
    }
    return true;
}

bool MmsTcpTestServer::SendPackets(int socket, uint8_t incarnation, Fault fault)
{
    uint32_t location = 0;
    for (const auto& data : m_file.packets) {
        // Locations count from 0, so packets 0 to 9 have gone out by now. A file of ten packets or
        // fewer never gets here and ends normally.
        if (fault == Fault::StreamChange && location == kPacketsBeforeChange) {
            // The end of a playlist entry, then the change to the next one.
            if (Reply(socket, MMS_COMMAND_END_OF_STREAM, ZnMmsMessage::kEndOfEntry, kPlayIncarnation, {})
                && Reply(socket, MMS_COMMAND_STREAM_CHANGE, 0, kPlayIncarnation, {}))
                DrainUntilClosed(socket);
            return false;
        }
        std::vector<uint8_t> packet;
        Le32(packet, location++);
        packet.push_back(incarnation);
        packet.push_back(0);
        // The length includes the 8-byte packet header: 3200 bytes of data give 3208, sent as 88
        // 0C.
        packet.push_back(static_cast<uint8_t>((data.size() + 8) & 0xFF));
        packet.push_back(static_cast<uint8_t>((data.size() + 8) >> 8));
        packet.insert(packet.end(), data.begin(), data.end());
        if (!SendAll(socket, packet.data(), packet.size()))
            return false;
    }
    // The first word is 0 here, unlike the end of an entry above, and the connection stays open
    // for the client to close.
    return Reply(socket, MMS_COMMAND_END_OF_STREAM, 0, 1, {});
}

void MmsTcpTestServer::Serve(int socket)
{
    const int32_t index = m_served++;
    // With a limit of 1, connection 0 meets the fault and connection 1 is served well; a negative
    // limit applies it to all.
    const Fault fault = m_faultyConnections < 0 || index < m_faultyConnections ? m_fault : Fault::None;
    std::vector<uint8_t> received;
    uint8_t headerIncarnation = ZnMmsMessage::kHeaderIncarnation;
    for (;;) {
        ZnByteBuffer in;
        in.WriteBytes(received.data(), static_cast<int32_t>(received.size()));
        ZnMmsMessage message;
        // Parsing comes before reading because one read may bring several commands or part of one.
        // A negative result ends the connection, 0 asks for more bytes, and a positive one is the
        // number of bytes the message took.
        const int32_t taken = ZnMmsMessage::Parse(message, in);
        if (taken < 0)
            return;
        if (taken == 0) {
            if (!ReceiveSome(socket, received))
                return;
            continue;
        }
        // Bytes past this message stay for the next pass.
        received.erase(received.begin(), received.begin() + taken);
        ZnMmsCommand command;
        if (message.type != MMS_MESSAGE_COMMAND || ZnMmsCommand::Parse(command, message.payload) <= 0)
            return;
        {
            // Recorded before the fault is looked at, so a silent server still shows which
            // commands reached it.
            std::lock_guard<std::mutex> guard(m_lock);
            m_received.push_back(command.number);
        }
        if (fault == Fault::Silent)
            continue;
        bool ok = true;
        // The client's answer to a ping gets no ping in return, or the two sides would go on
        // forever.
        if (m_pingFirst && command.number != MMS_COMMAND_PING && command.number != 0x0D)
            ok = Reply(socket, MMS_COMMAND_PING, 0, 0, {});
        // A failed ping selects 0, which skips the answer and lets the check at the end close the
        // connection.
        switch (ok ? command.number : 0) {
        case 0: break;
        case 0x01: ok = AnswerConnect(socket, fault); break;
        case 0x02: { // transport
            std::vector<uint8_t> body;
            for (char16_t c : std::u16string(u"Funnel Of The Gods")) {
                body.push_back(static_cast<uint8_t>(c));
                body.push_back(0);
            }
            body.insert(body.end(), 2, 0);
            ok = Reply(socket, 0x02, 0, 0, body);
            break;
        }
        case 0x18: // timing test
            // Numbers mean different things in each direction: 0x15 answers the timing test here,
            // but from the client it asks for the header.
            ok = Reply(socket, 0x15, 0, kPlayIncarnation, std::vector<uint8_t>(24, 0));
            break;
        case 0x05: // open
            // The short answer has 56 zero bytes after its two words, so it stops before the
            // header size at offset 60.
            if (fault == Fault::Redirect)
                ok = Reply(socket, MMS_COMMAND_REDIRECT, 0, 0, Utf16Z(m_redirectUrl));
            else if (fault == Fault::ShortOpen)
                ok = Reply(socket, 0x06, 0, kPlayIncarnation, std::vector<uint8_t>(56, 0));
            else
                ok = Reply(socket, 0x06, fault == Fault::FailingOpen ? kFileNotFound : 0, kPlayIncarnation,
                           OpenFileBody(m_file, m_packetSize));
            break;
        case 0x15: // header: the client names the incarnation of its header packets
            headerIncarnation = static_cast<uint8_t>(WordAt(command.body, 32, ZnMmsMessage::kHeaderIncarnation));
            ok = Reply(socket, 0x11, 0, kPlayIncarnation, std::vector<uint8_t>(8, 0)) && SendHeader(socket, headerIncarnation, fault);
            break;
        case 0x33: // stream switch
            ok = Reply(socket, 0x21, 0, kPlayIncarnation, {});
            break;
        case 0x07: { // play from the start: the client names the incarnation of the data packets
            const auto incarnation = static_cast<uint8_t>(WordAt(command.body, 20, 4));
            // The whole stream goes out within this call, so anything the client sends meanwhile,
            // such as a ping's answer, is read and recorded only afterwards.
            ok = Reply(socket, 0x05, 0, kPlayIncarnation, std::vector<uint8_t>(16, 0)) && SendPackets(socket, incarnation, fault);
            break;
        }
        case 0x0D: // close
            return;
        default: // pings answered, reports and others not
            break;
        }
        if (!ok)
            return;
    }
}

} // namespace asftest
