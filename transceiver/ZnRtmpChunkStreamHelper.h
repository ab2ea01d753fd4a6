#pragma once
// The RTMP chunk reader of an accepted Flash-player connection: splits the
// client's byte stream into chunks and reassembles the messages they carry.
//
// Every chunk stream keeps its own header state and partial message, so chunks
// of different streams may interleave. The client's Set Chunk Size is honoured
// and its Abort drops the partial message it names. Message lengths, the number
// of chunk streams and the bytes held for partial messages are bounded.
#include <cstdint>
#include <map>

#include "core/ZnByteBuffer.h"
#include "core/ZnObject.h"

enum ZnRtmpMessageType : uint8_t {
    RTMP_MSG_SET_CHUNK_SIZE = 1,
    RTMP_MSG_ABORT = 2,
    RTMP_MSG_ACKNOWLEDGEMENT = 3,
    RTMP_MSG_USER_CONTROL = 4,
    RTMP_MSG_WINDOW_ACK_SIZE = 5,
    RTMP_MSG_SET_PEER_BANDWIDTH = 6,
    RTMP_MSG_AUDIO = 8,
    RTMP_MSG_VIDEO = 9,
    RTMP_MSG_DATA_AMF3 = 15,
    RTMP_MSG_COMMAND_AMF3 = 17,
    RTMP_MSG_DATA_AMF0 = 18,
    RTMP_MSG_COMMAND_AMF0 = 20,
};

// What one chunk stream remembers of the last header read on it.
struct ZnRtmpChunkStreamState {
    uint32_t lastTimestamp = 0;
    uint32_t lastDelta = 0;
    uint32_t lastLength = 0;
    uint32_t received = 0; // bytes of the current message so far
    uint8_t lastType = 0;
    uint32_t lastStreamId = 0;
    bool deltaFlag = false;    // the last full header carried a delta
    bool extendedTime = false; // the last header carried an extended timestamp
    bool inProgress = false;   // a message is partly received
    ZnByteBuffer message;      // its bytes so far
};

// One chunk as read from the wire.
struct ZnRtmpChunkHeader {
    uint8_t format = 0;
    uint32_t chunkStreamId = 0;
    uint32_t timestamp = 0;
    uint32_t delta = 0;
    uint32_t messageLength = 0;
    uint8_t messageType = 0;
    uint32_t messageStreamId = 0;
    bool extendedTime = false;
    bool newMessage = false;
    bool complete = false;
    ZnByteBuffer data;
};

// A reassembled message.
struct ZnRtmpMessage {
    uint32_t chunkStreamId = 0;
    uint32_t timestamp = 0;
    uint8_t type = 0;
    uint32_t streamId = 0;
    ZnByteBuffer body;
};

class CZnRtmpChunkStreamHelper : public CZnCustomObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnRtmpChunkStreamHelper)

public:
    static constexpr int32_t kDefaultChunkSize = 128;
    static constexpr int32_t kMaxChunkSize = 0xFFFFFF;
    // A Flash player sends commands of a few hundred bytes; nothing it sends is
    // answered with more than recognition, so larger messages are refused.
    static constexpr uint32_t kMaxMessageLength = 256u << 10;
    static constexpr int64_t kMaxHeldBytes = 512 << 10;
    static constexpr size_t kMaxChunkStreams = 64;

    // The state of a chunk stream that has been read, or null.
    const ZnRtmpChunkStreamState* FindStream(uint32_t chunkStreamId) const;
    // Bytes held for partial messages over all chunk streams.
    int64_t GetHeldBytes() const;

    int32_t chunkSize = kDefaultChunkSize;
    std::map<uint32_t, ZnRtmpChunkStreamState> streams;
    ZnRtmpChunkHeader lastChunk;
    uint32_t messagesRead = 0;
};

// Protocol control: chunk stream 2, message stream 0.
bool IsRtmpProtocolControl(const ZnRtmpChunkHeader& header);

// Reads the chunk at the front of `in` against the helper's state, changing
// neither: the bytes the chunk covers, 0 while it is incomplete, -1 when it is
// malformed or breaks a bound.
int32_t ParseRtmpChunkHeader(const ZnByteBuffer& in, const CZnRtmpChunkStreamHelper& helper,
                             ZnRtmpChunkHeader& header);

// Reads and consumes one chunk and updates its chunk stream; when the chunk
// completes a message, that message is stored in `message`, `completed` is set
// and protocol control (Set Chunk Size, Abort) takes effect. Returns the bytes
// read, 0 while the chunk is incomplete, -1 when it is malformed.
int32_t ReadRtmpChunk(ZnByteBuffer& in, CZnRtmpChunkStreamHelper& helper, ZnRtmpMessage& message,
                      bool& completed);

// What a complete message is: recognised protocol control, audio, video,
// commands and data; none is answered. False for a control message that is
// malformed (a Set Chunk Size outside 1..kMaxChunkSize, a short body).
bool DispatchRtmpMessage(CZnRtmpChunkStreamHelper& helper, const ZnRtmpMessage& message);

// The name of an AMF0 command message ("connect", "play", ...); empty when the
// body does not start with an AMF0 string.
std::string GetRtmpCommandName(const ZnRtmpMessage& message);
