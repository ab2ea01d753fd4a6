#pragma once
// Messages of the Microsoft Media Server protocol over TCP: the frame a message
// arrives in (a command, or a data packet carrying ASF header or media bytes), the
// body of a command, and the command frame this node writes. Integers are
// little-endian.
#include <cstdint>

#include "core/ZnByteBuffer.h"

enum ZnMmsMessageType : int32_t {
    MMS_MESSAGE_NONE = 0,
    MMS_MESSAGE_COMMAND = 1,
    MMS_MESSAGE_DATA = 2,
    MMS_MESSAGE_HEADER_DATA = 3,
};

// Command numbers (the low 16 bits of a command's MID).
enum ZnMmsCommandNumber : uint16_t {
    MMS_COMMAND_CONNECT = 0x01,          // server: connected (bind)
    MMS_COMMAND_PROTOCOL = 0x02,         // server: transport accepted
    MMS_COMMAND_PROTOCOL_FAILED = 0x03,
    MMS_COMMAND_MEDIA_FOLLOWS = 0x05,    // client: open file; server: media will follow
    MMS_COMMAND_OPEN_FILE = 0x06,        // server: file opened
    MMS_COMMAND_START_PLAYING = 0x07,    // client
    MMS_COMMAND_HEADER_READY = 0x11,     // server: header request accepted
    MMS_COMMAND_HEADER_REQUEST = 0x15,   // client
    MMS_COMMAND_PING = 0x1B,             // both ways
    MMS_COMMAND_END_OF_STREAM = 0x1E,    // server
    MMS_COMMAND_STREAM_CHANGE = 0x20,    // server
    MMS_COMMAND_STREAM_SELECTED = 0x21,  // server: stream switch accepted
    MMS_COMMAND_REDIRECT = 0x22,         // server
    MMS_COMMAND_STREAM_SWITCH = 0x33,    // client
};

struct ZnMmsMessage {
    // The longest message taken from a server: 4 (version word) + 4 (seal) + 4
    // (length) + the length; a longer length is refused before anything is read.
    static constexpr uint32_t kMaxCommandLength = 256 * 1024;
    static constexpr uint32_t kSeal = 0xB00BFACE;
    // Incarnation byte of a data packet that carries ASF header bytes.
    static constexpr uint8_t kHeaderIncarnation = 2;
    // The most ASF header bytes taken from header data packets for one header.
    static constexpr int32_t kMaxHeaderBytes = 4 * 1024 * 1024;
    // The result code of an end of stream that ends one playlist entry: a change of
    // stream follows.
    static constexpr uint32_t kEndOfEntry = 1;

    // Header data packet flags: 4 the first packet, 8 (or 4 | 8) the last.
    static bool IsLastHeaderPacket(uint8_t flags) { return flags == 0x08 || flags == 0x0C; }

    // Reads one message from the unread bytes without consuming them: the bytes it
    // covers, 0 when more bytes are needed, -1 when the bytes cannot be a message.
    static int32_t Parse(ZnMmsMessage& message, const ZnByteBuffer& buffer);

    int32_t type = MMS_MESSAGE_NONE;
    uint32_t locationId = 0;  // data packets
    uint8_t incarnation = 0;  // data packets; a command's version byte
    uint8_t flags = 0;        // data packets (4 first header packet, 8 or 12 last)
    ZnByteBuffer payload;     // a command from "MMS " on; a data packet's bytes
};

struct ZnMmsCommand {
    // Reads a command from a command message's payload without consuming it.
    static int32_t Parse(ZnMmsCommand& command, const ZnByteBuffer& payload);

    uint16_t number = 0;
    uint16_t direction = 0; // high 16 bits of the MID: 3 to a server, 4 from one
    uint32_t sequence = 0;
    uint32_t word1 = 0;     // for a reply, its result code (0 when it succeeded)
    uint32_t word2 = 0;
    ZnByteBuffer body;      // what follows the two words
};

// Appends a command to `out`: the frame, the MID 0x00030000 + number, the two words
// (before the body when `wordsFirst`, else after it) and the body padded with zeros
// to whole 8-byte units, so the length and the chunk counts describe the same bytes.
// `direction` 4 writes a server's command.
void WriteMmsCommand(ZnByteBuffer& out, uint16_t number, uint32_t sequence, uint32_t word1, uint32_t word2,
                     const ZnByteBuffer& body, bool wordsFirst, uint16_t direction = 3);

// True for a reply whose result code reports a failure (its top bit set).
inline bool IsMmsFailure(const ZnMmsCommand& reply) { return (reply.word1 & 0x80000000u) != 0; }
