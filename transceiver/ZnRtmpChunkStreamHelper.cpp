/*
 * Turns the byte stream of an RTMP client into whole messages, one chunk at a time. ReadRtmpChunk
 * lets ParseRtmpChunkHeader decode the chunk at the front of the buffer against the remembered
 * state of its chunk stream; only a whole chunk is consumed and written back to that state.
 * Shorter header formats leave out fields, which are then taken from that state, so chunks have to
 * be read in arrival order. A finished message goes through DispatchRtmpMessage, which may change
 * the chunk size or drop a partial message before the next chunk is parsed.
 */
#include "transceiver/ZnRtmpChunkStreamHelper.h"

#include <algorithm>
#include <string>

ZN_IMPLEMENT_DYNCREATE(CZnRtmpChunkStreamHelper, CZnCustomObject)

namespace {

constexpr uint32_t kProtocolControlChunkStream = 2;
constexpr uint32_t kExtendedTimestampMark = 0xFFFFFF;
constexpr uint8_t kAmf0String = 2;

// Reads big-endian fields at a moving offset, refusing to pass the end.
class ChunkCursor {
public:
    ChunkCursor(const uint8_t* data, int32_t size) : m_data(data), m_size(size) {}

    bool Has(int32_t n) const { return m_size - m_offset >= n; }
    // Does not check the bound itself: a successful Has covering the same bytes must come first.
    uint32_t BigEndian(int32_t n)
    {
        uint32_t value = 0;
        for (int32_t i = 0; i < n; ++i)
            value = (value << 8) | m_data[m_offset++];
        return value;
    }
    // The message stream id is the one little-endian field of a chunk header.
    uint32_t LittleEndian32()
    {
        uint32_t value = 0;
        for (int32_t i = 0; i < 4; ++i)
            value |= uint32_t(m_data[m_offset++]) << (8 * i);
        return value;
    }
    const uint8_t* Here() const { return m_data + m_offset; }
    void Skip(int32_t n) { m_offset += n; }
    int32_t Offset() const { return m_offset; }

private:
    const uint8_t* m_data;
    int32_t m_size;
    int32_t m_offset = 0;
};

// Sizes of the message header by format.
constexpr int32_t kMessageHeaderSize[4] = {11, 7, 3, 0};

} // namespace

const ZnRtmpChunkStreamState* CZnRtmpChunkStreamHelper::FindStream(uint32_t chunkStreamId) const
{
    const auto found = streams.find(chunkStreamId);
    return found == streams.end() ? nullptr : &found->second;
}

// Summed afresh on each call, so clearing or moving out a partial message needs no running total
// kept in step.
int64_t CZnRtmpChunkStreamHelper::GetHeldBytes() const
{
    int64_t held = 0;
    for (const auto& [id, state] : streams)
        held += state.message.GetUnreadCount();
    return held;
}

bool IsRtmpProtocolControl(const ZnRtmpChunkHeader& header)
{
    return header.chunkStreamId == kProtocolControlChunkStream && header.messageStreamId == 0;
}

int32_t ParseRtmpChunkHeader(const ZnByteBuffer& in, const CZnRtmpChunkStreamHelper& helper,
                             ZnRtmpChunkHeader& header)
{
    ChunkCursor cursor(in.GetReadPointer(), in.GetUnreadCount());
    // Too few bytes give 0 here and below. The header may be partly filled by then; the next call
    // decodes the chunk again from its first byte.
    if (!cursor.Has(1))
        return 0;
    const uint32_t first = cursor.BigEndian(1);
    // The top two bits are the format, the low six the id: 0xC3 gives format 3 on chunk stream 3.
    // The ids 0 and 1 announce one or two further id bytes.
    header.format = uint8_t(first >> 6);
    header.chunkStreamId = first & 0x3F;
    if (header.chunkStreamId == 0) {
        if (!cursor.Has(1))
            return 0;
        header.chunkStreamId = cursor.BigEndian(1) + 64;
    } else if (header.chunkStreamId == 1) {
        if (!cursor.Has(2))
            return 0;
        const uint32_t low = cursor.BigEndian(1);
        // The low byte comes first: the bytes 5 and 2 give 2 * 256 + 5 + 64 = 581.
        header.chunkStreamId = cursor.BigEndian(1) * 256 + low + 64;
    }

    const ZnRtmpChunkStreamState* known = helper.FindStream(header.chunkStreamId);
    // At the limit only a new id is refused; streams already in the map go on.
    if (!known && helper.streams.size() >= CZnRtmpChunkStreamHelper::kMaxChunkStreams)
        return -1;
    const ZnRtmpChunkStreamState fresh;
    const ZnRtmpChunkStreamState& state = known ? *known : fresh;

    if (!cursor.Has(kMessageHeaderSize[header.format]))
        return 0;
    uint32_t timeField = 0;
    if (header.format <= 2)
        timeField = cursor.BigEndian(3);
    if (header.format <= 1) {
        header.messageLength = cursor.BigEndian(3);
        header.messageType = uint8_t(cursor.BigEndian(1));
    } else {
        header.messageLength = state.lastLength;
        header.messageType = state.lastType;
    }
    header.messageStreamId = header.format == 0 ? cursor.LittleEndian32() : state.lastStreamId;

    // A full timestamp field of all ones announces a 32-bit one; chunks of format
    // 3 repeat it when their stream's last header had one.
    header.extendedTime = header.format <= 2 ? timeField == kExtendedTimestampMark : state.extendedTime;
    if (header.extendedTime) {
        if (!cursor.Has(4))
            return 0;
        // Format 3 reads these four bytes only to step over them, since its time comes from the
        // stream's state. Left unread, they would be taken for message data.
        const uint32_t extended = cursor.BigEndian(4);
        if (header.format <= 2)
            timeField = extended;
    }

    uint32_t received = 0;
    switch (header.format) {
    case 0:
        header.timestamp = timeField;
        header.delta = 0;
        header.newMessage = true;
        break;
    case 1:
    case 2:
        header.delta = timeField;
        // The sum is unsigned, so a timestamp passing 32 bits wraps round to zero.
        header.timestamp = state.lastTimestamp + timeField;
        header.newMessage = true;
        break;
    default:
        // Keeps the subtraction that gives `left` from wrapping below zero.
        if (state.lastLength < state.received)
            return -1;
        header.delta = state.lastDelta;
        if (state.inProgress) {
            header.newMessage = false;
            header.timestamp = state.lastTimestamp;
            received = state.received;
        } else {
            header.newMessage = true;
            // A format 3 chunk that starts a message repeats the last delta if there was one.
            // After format 0 at 1000 and format 1 with delta 20 (1020), it stands at 1040;
            // directly after the format 0 it would stay at 1000.
            header.timestamp = state.deltaFlag ? state.lastTimestamp + state.lastDelta : state.lastTimestamp;
        }
        break;
    }
    if (header.messageLength > CZnRtmpChunkStreamHelper::kMaxMessageLength)
        return -1;

    const uint32_t left = header.messageLength - received;
    // With a chunk size of 128, a message of 300 bytes arrives as 128, 128 and 44.
    const int32_t dataLength = int32_t(std::min<uint32_t>(uint32_t(helper.chunkSize), left));
    // A new message replaces whatever this stream still holds, so those bytes are taken off before
    // the new ones are added. The bound is tested before the chunk's data has arrived.
    const int64_t heldAfter = helper.GetHeldBytes() - (header.newMessage ? state.message.GetUnreadCount() : 0) +
                              dataLength;
    if (heldAfter > CZnRtmpChunkStreamHelper::kMaxHeldBytes)
        return -1;
    if (!cursor.Has(dataLength))
        return 0;
    header.data.Clear();
    header.data.WriteBytes(cursor.Here(), dataLength);
    cursor.Skip(dataLength);
    // A message of length zero is complete with its first chunk.
    header.complete = received + uint32_t(dataLength) == header.messageLength;
    return cursor.Offset();
}

int32_t ReadRtmpChunk(ZnByteBuffer& in, CZnRtmpChunkStreamHelper& helper, ZnRtmpMessage& message,
                      bool& completed)
{
    completed = false;
    ZnRtmpChunkHeader& chunk = helper.lastChunk;
    const int32_t read = ParseRtmpChunkHeader(in, helper, chunk);
    if (read <= 0)
        return read;
    // Nothing is consumed or stored before this point, so an incomplete chunk can be tried again
    // once more bytes are in.
    in.Skip(read);

    ZnRtmpChunkStreamState& state = helper.streams[chunk.chunkStreamId];
    // A header of format 0, 1 or 2 in the middle of a message also counts as a new message and
    // discards the unfinished one.
    if (chunk.newMessage) {
        state.message.Clear();
        state.received = 0;
    }
    ZnByteBuffer::AppendUnread(chunk.data, state.message);
    state.received += uint32_t(chunk.data.GetUnreadCount());
    // Format 3 brings no delta of its own, so the delta and its flag stay as the last fuller
    // header set them.
    if (chunk.format <= 2)
        state.lastDelta = chunk.delta;
    if (chunk.format == 0)
        state.deltaFlag = false;
    else if (chunk.format <= 2)
        state.deltaFlag = true;
    state.lastTimestamp = chunk.timestamp;
    state.lastLength = chunk.messageLength;
    state.lastType = chunk.messageType;
    state.lastStreamId = chunk.messageStreamId;
    state.extendedTime = chunk.extendedTime;
    // Decides whether the next format 3 chunk continues this message or starts another with the
    // same header.
    state.inProgress = !chunk.complete;
    if (!chunk.complete)
        return read;

    message.chunkStreamId = chunk.chunkStreamId;
    message.timestamp = chunk.timestamp;
    message.type = chunk.messageType;
    message.streamId = chunk.messageStreamId;
    message.body = std::move(state.message);
    // Brings the moved-from buffer back to a known empty state. `received` may stay, because the
    // next chunk starts a new message and resets it.
    state.message.Clear();
    ++helper.messagesRead;
    completed = true;
    // When dispatch fails, the result is -1 although the chunk is already consumed and `completed`
    // is set.
    return DispatchRtmpMessage(helper, message) ? read : -1;
}

bool DispatchRtmpMessage(CZnRtmpChunkStreamHelper& helper, const ZnRtmpMessage& message)
{
    switch (message.type) {
    case RTMP_MSG_SET_CHUNK_SIZE:
    case RTMP_MSG_ABORT: {
        if (message.body.GetUnreadCount() < 4)
            return false;
        const uint8_t* p = message.body.GetReadPointer();
        // Read in place, so the body reaches the caller unconsumed. The bytes 00 00 10 00 give
        // 4096.
        const uint32_t value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        if (message.type == RTMP_MSG_ABORT) {
            const auto found = helper.streams.find(value);
            if (found != helper.streams.end()) {
                // Only the partial message goes. The last header fields remain, as later short
                // headers on this stream still build on them.
                found->second.message.Clear();
                found->second.received = 0;
                found->second.inProgress = false;
            }
            return true;
        }
        // The top bit is reserved and ignored.
        const uint32_t size = value & 0x7FFFFFFF;
        if (size == 0 || size > uint32_t(CZnRtmpChunkStreamHelper::kMaxChunkSize))
            return false;
        // Applies from the next chunk on, as the parser reads it anew for each chunk.
        helper.chunkSize = int32_t(size);
        return true;
    }
    default:
        // Acknowledgements, user control, window and bandwidth, audio, video,
        // commands and data are recognised; none is answered.
        return true;
    }
}

std::string GetRtmpCommandName(const ZnRtmpMessage& message)
{
    if (message.type != RTMP_MSG_COMMAND_AMF0 && message.type != RTMP_MSG_COMMAND_AMF3)
        return {};
    ChunkCursor cursor(message.body.GetReadPointer(), message.body.GetUnreadCount());
    // An AMF3 command starts with one format byte before its AMF0 values.
    if (message.type == RTMP_MSG_COMMAND_AMF3 && cursor.Has(1))
        cursor.Skip(1);
    // Three bytes cover the type marker and the length: 02 00 07 is followed by the seven letters
    // of "connect".
    if (!cursor.Has(3) || cursor.BigEndian(1) != kAmf0String)
        return {};
    const int32_t length = int32_t(cursor.BigEndian(2));
    if (!cursor.Has(length))
        return {};
    return std::string(reinterpret_cast<const char*>(cursor.Here()), size_t(length));
}
