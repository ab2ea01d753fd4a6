/*
 * Builds the peer messages as keyed parameter records and reads them back from bytes. Every
 * builder starts with Begin, which empties the record and writes its type, so one record can serve
 * for message after message. On the way in, ReadP2pMessage bounds the length of a message and
 * ReadP2pNumber checks that a value is a number before it is used. Payloads that are runs of
 * encoded records, such as cache lists, are cut apart by SplitParamMessages. ZnFtReceiveRate keeps
 * its clock between calls, so OnReadStart has to come before the OnMessage that measures with it.
 */
#include "transceiver/ZnFtP2pMessage.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnVariant.h"
#include "platform/Clock.h"

namespace {

// Stands in as the first estimate when a large message starts and completes within the same
// millisecond and no rate can be computed.
constexpr uint32_t kSpeedTestRateOnTheSpot = 10240;

// Must run before any other value is set, because it discards everything the record holds.
void Begin(CZnParamMessage& out, int32_t type)
{
    out.RemoveAll();
    out.SetParamUInt(PARAM_MESSAGE_KIND, static_cast<uint32_t>(type));
}

void SetBindFlags(CZnParamMessage& out, const ZnByteBuffer& contact)
{
    out.SetParamUInt(PARAM_HANDSHAKE_FLAG_A, 1);
    out.SetParamUInt(PARAM_HANDSHAKE_FLAG_B, 1);
    out.SetParamUInt(PARAM_BUILD_NUMBER, kP2pBuildNumber);
    out.SetParamBinaryFromBuffer(PARAM_CONTACT, contact);
}

} // namespace

// The table follows the order of the type enum without gaps, so a new type needs its name at the
// same position. Type 520 gives index 520 - 512 = 8, "ListSourceRequest".
std::string GetP2pMessageName(int32_t type)
{
    static const char* const kNames[] = {
        "BindRequest",        "BindResponse",        "StreamCacheListData", "StreamCacheListAck",
        "StreamHeaderRequest", "StreamHeaderResponse", "StreamBlockMapData", "StreamBlockMapAck",
        "ListSourceRequest",  "ListSourceResponse",  "StreamBlockRequest",  "StreamBlockResponse",
        "StreamBlockData",    "StreamBlockAck",      "MessageHeaderData",   "MessageHeaderAck",
        "MessageBodyData",    "MessageBodyAck",      "MessageBodyRequest",  "MessageBodyResponse",
        "KeepAliveRequest",   "KeepAliveResponse",   "SpeedTestRequest",    "SpeedTestResponse",
    };
    if (type >= P2P_BIND_REQUEST && type <= P2P_SPEED_TEST_RESPONSE)
        return kNames[type - P2P_BIND_REQUEST];
    return "Unknown " + std::to_string(type);
}

// Leaves `value` untouched on failure, so callers set their default first and may ignore the
// result.
bool ReadP2pNumber(const CZnParamMessage& message, int32_t key, uint32_t& value)
{
    if (!message.HasNumericParam(key) || message.GetParam(key).IsEmpty())
        return false;
    value = message.GetParam(key).GetUInt();
    return true;
}

// The fallback 1 lies outside 512 to 535, so a message without a numeric type matches none of the
// protocol's types.
int32_t GetP2pMessageType(const CZnParamMessage& message)
{
    uint32_t type = 1;
    ReadP2pNumber(message, PARAM_MESSAGE_KIND, type);
    return static_cast<int32_t>(type);
}

int32_t ReadP2pMessage(const ZnByteBuffer& in, CZnParamMessage& out, int32_t* needed)
{
    int32_t length = 0;
    const int32_t result = CZnParamMessage::Decode(out, in, nullptr, &length);
    // A message that is already complete is held to the same limit as one still arriving.
    if (result > kMaxP2pMessageBytes)
        return ZN_DECODE_MALFORMED;
    // Refusing on the announced length alone ends the wait at once, instead of collecting bytes
    // for a message that would be rejected anyway.
    if (result == ZN_DECODE_NEED_MORE && (length > kMaxP2pMessageBytes || length < 0))
        return ZN_DECODE_MALFORMED;
    // Written only when the message was not refused; a malformed result leaves the caller's value
    // as it was.
    if (needed)
        *needed = result == ZN_DECODE_NEED_MORE ? length : 0;
    return result;
}

void BuildBindRequest(CZnParamMessage& out, const UINT128& fileHash, const ZnByteBuffer& contact)
{
    Begin(out, P2P_BIND_REQUEST);
    out.SetParamUInt128(PARAM_FILE_HASH, fileHash);
    SetBindFlags(out, contact);
}

void BuildBindResponse(CZnParamMessage& out, const ZnByteBuffer& contact)
{
    Begin(out, P2P_BIND_RESPONSE);
    out.SetParamUInt(PARAM_RESULT_CODE, P2P_RESULT_OK);
    SetBindFlags(out, contact);
}

void BuildP2pResult(CZnParamMessage& out, int32_t type, int32_t code)
{
    Begin(out, type);
    out.SetParamUInt(PARAM_RESULT_CODE, static_cast<uint32_t>(code));
}

void BuildSpeedTest(CZnParamMessage& out, int32_t type, const ZnByteBuffer& payload)
{
    Begin(out, type);
    if (type == P2P_SPEED_TEST_RESPONSE)
        out.SetParamUInt(PARAM_RESULT_CODE, P2P_RESULT_OK);
    out.SetParamBinaryFromBuffer(PARAM_PAYLOAD, payload);
}

void BuildStreamCacheListData(CZnParamMessage& out, const ZnByteBuffer& list)
{
    Begin(out, P2P_STREAM_CACHE_LIST_DATA);
    out.SetParamBinaryFromBuffer(PARAM_PAYLOAD, list);
}

void BuildStreamHeaderRequest(CZnParamMessage& out, int32_t aliasId)
{
    Begin(out, P2P_STREAM_HEADER_REQUEST);
    out.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, static_cast<uint32_t>(aliasId));
}

// Without an ASF header the payload key is still written, with no bytes, and the flag is 0; the
// result code is OK either way.
void BuildStreamHeaderResponse(CZnParamMessage& out, int32_t aliasId, bool asf, const ZnByteBuffer& header)
{
    Begin(out, P2P_STREAM_HEADER_RESPONSE);
    out.SetParamUInt(PARAM_RESULT_CODE, P2P_RESULT_OK);
    out.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, static_cast<uint32_t>(aliasId));
    out.SetParamUInt(PARAM_STREAM_HEADER_FLAG, asf ? 1 : 0);
    if (asf)
        out.SetParamBinaryFromBuffer(PARAM_PAYLOAD, header);
    else
        out.SetParamBinary(PARAM_PAYLOAD, nullptr, 0);
}

// Uses the same type as the successful answer, so the receiver has to tell them apart by the
// result code; no header flag or payload is written.
void BuildStreamHeaderError(CZnParamMessage& out, int32_t aliasId, int32_t code)
{
    Begin(out, P2P_STREAM_HEADER_RESPONSE);
    out.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, static_cast<uint32_t>(aliasId));
    out.SetParamUInt(PARAM_RESULT_CODE, static_cast<uint32_t>(code));
}

void BuildStreamBlockMapData(CZnParamMessage& out, const ZnByteBuffer& entries, uint32_t receiveRate,
                             uint32_t transferCapacity)
{
    Begin(out, P2P_STREAM_BLOCK_MAP_DATA);
    out.SetParamBinaryFromBuffer(PARAM_PAYLOAD, entries);
    out.SetParamUInt(PARAM_RECEIVE_RATE, receiveRate);
    out.SetParamUInt(PARAM_TRANSFER_CAPACITY, transferCapacity);
}

void BuildListSourceRequest(CZnParamMessage& out, uint32_t maxContacts)
{
    Begin(out, P2P_LIST_SOURCE_REQUEST);
    out.SetParamUInt(PARAM_MAX_CONTACTS, maxContacts);
}

void BuildListSourceResponse(CZnParamMessage& out, const ZnByteBuffer& records)
{
    Begin(out, P2P_LIST_SOURCE_RESPONSE);
    out.SetParamUInt(PARAM_RESULT_CODE, P2P_RESULT_OK);
    out.SetParamBinaryFromBuffer(PARAM_PAYLOAD, records);
}

void BuildStreamBlockRequest(CZnParamMessage& out, int32_t aliasId, int32_t sequence)
{
    Begin(out, P2P_STREAM_BLOCK_REQUEST);
    out.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, static_cast<uint32_t>(aliasId));
    out.SetParamUInt(PARAM_BLOCK_NUMBER, static_cast<uint32_t>(sequence));
}

void BuildStreamBlockAnswer(CZnParamMessage& out, int32_t type, int32_t aliasId, int32_t sequence, int32_t code)
{
    Begin(out, type);
    out.SetParamUInt(PARAM_RESULT_CODE, static_cast<uint32_t>(code));
    out.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, static_cast<uint32_t>(aliasId));
    out.SetParamUInt(PARAM_BLOCK_NUMBER, static_cast<uint32_t>(sequence));
}

void BuildStreamBlockData(CZnParamMessage& out, int32_t aliasId, int32_t sequence, int32_t age,
                          const ZnByteBuffer& packets)
{
    Begin(out, P2P_STREAM_BLOCK_DATA);
    out.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, static_cast<uint32_t>(aliasId));
    out.SetParamUInt(PARAM_BLOCK_NUMBER, static_cast<uint32_t>(sequence));
    out.SetParamUInt(PARAM_BLOCK_AGE, static_cast<uint32_t>(age));
    out.SetParamBinaryFromBuffer(PARAM_PAYLOAD, packets);
}

// Only the response type carries a result code, as the data type is not an answer to a request.
// The body is encoded on its own and travels as one binary value inside the outer message, which
// keeps its keys apart from the outer ones.
void BuildMessageBody(CZnParamMessage& out, int32_t type, const UINT128& id, int32_t kind, int32_t ttl,
                      const CZnParamMessage& body)
{
    Begin(out, type);
    if (type == P2P_MESSAGE_BODY_RESPONSE)
        out.SetParamUInt(PARAM_RESULT_CODE, P2P_RESULT_OK);
    out.SetParamUInt128(PARAM_MESSAGE_ID, id);
    out.SetParamUInt(PARAM_RELAY_MESSAGE_KIND, static_cast<uint32_t>(kind));
    out.SetParamUInt(PARAM_MESSAGE_TTL, static_cast<uint32_t>(ttl));
    if (body.GetCount() > 0) {
        ZnByteBuffer bytes;
        CZnParamMessage::Encode(body, bytes);
        out.SetParamBinaryFromBuffer(PARAM_PAYLOAD, bytes);
    }
}

// Empty input succeeds with no records. On failure `out` still holds the records decoded before
// the bad one, so callers must go by the result and not by the contents.
bool SplitParamMessages(const ZnByteBuffer& bytes, size_t maxRecords, std::vector<CZnParamMessage>& out,
                        std::vector<int32_t>* orders)
{
    out.clear();
    if (orders)
        orders->clear();
    const uint8_t* data = bytes.GetReadPointer();
    const auto size = static_cast<size_t>(bytes.GetUnreadCount());
    size_t offset = 0;
    while (offset < size) {
        // Checked only while bytes remain: with a limit of 16, exactly 16 records pass and any
        // byte after them fails.
        if (out.size() >= maxRecords)
            return false;
        CZnParamMessage record;
        int32_t order = 0;
        const int32_t taken = CZnParamMessage::DecodeBytes(record, data + offset, size - offset, &order);
        // Zero means the last record is cut short. It has to fail here, since an offset that does
        // not advance would repeat the loop forever.
        if (taken <= 0)
            return false;
        offset += static_cast<size_t>(taken);
        out.push_back(std::move(record));
        // Pushed together with the record, so both vectors keep the same length and index.
        if (orders)
            orders->push_back(order);
    }
    return true;
}

void AppendStreamCacheListEntry(ZnByteBuffer& out, const ZnFtStreamCacheListEntry& entry)
{
    CZnParamMessage message;
    message.SetParamUInt128(PARAM_STREAM_HASH_ID, entry.hashId);
    // The signed id is carried as its unsigned bit pattern, and ReadStreamCacheList casts it back.
    message.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, static_cast<uint32_t>(entry.aliasId));
    message.SetParamUInt(PARAM_STREAM_CACHE_FLAGS, entry.flags);
    CZnParamMessage::Encode(message, out);
}

// One bad entry rejects the whole list, though the entries before it stay in `out`.
bool ReadStreamCacheList(const ZnByteBuffer& bytes, std::vector<ZnFtStreamCacheListEntry>& out)
{
    out.clear();
    std::vector<CZnParamMessage> messages;
    if (!SplitParamMessages(bytes, kMaxStreamCacheListEntries, messages))
        return false;
    for (const CZnParamMessage& message : messages) {
        const CZnVariant& hash = message.GetParam(PARAM_STREAM_HASH_ID);
        ZnFtStreamCacheListEntry entry;
        uint32_t alias = 0;
        // The type is checked before the hash pointer is dereferenced below.
        if (hash.GetType() != ZN_VARIANT_UINT128 || !ReadP2pNumber(message, PARAM_STREAM_CACHE_NUMBER, alias))
            return false;
        entry.hashId = *hash.GetUInt128();
        entry.aliasId = static_cast<int32_t>(alias);
        // The flags are optional: when they are missing or not a number, the entry keeps its
        // default of 0.
        ReadP2pNumber(message, PARAM_STREAM_CACHE_FLAGS, entry.flags);
        out.push_back(entry);
    }
    return true;
}

// Only the first sight of a message's bytes sets the clock. Later reads of the same message leave
// it alone, so the measured time spans the whole arrival.
void ZnFtReceiveRate::OnReadStart(bool hasUnread, uint32_t nowMs)
{
    if (receiving || !hasUnread)
        return;
    receiving = true;
    startClock = nowMs;
}

// Small messages update the time of the last message and release the clock, but leave the rate
// alone. Larger ones are averaged in, with the old rate weighing nine tenths.
void ZnFtReceiveRate::OnMessage(int32_t bytes, uint32_t nowMs)
{
    lastMessageClock = nowMs;
    // Cleared before the early return, so that the next message starts its own clock after a small
    // one too.
    receiving = false;
    if (bytes < kSpeedTestBytes)
        return;
    const uint32_t elapsed = platform::TickElapsed(nowMs, startClock);
    if (elapsed > 0) {
        // Widened to 64 bits because bytes times 1000 passes 32 bits from about 4.3 million bytes,
        // which is below the message limit.
        const uint64_t measured = static_cast<uint64_t>(bytes) * 1000 / elapsed;
        // The first measurement is taken whole. Example: 2048 bytes in 100 ms measure 20480; with
        // an old rate of 10240 the new one is (20480 + 92160) / 10 = 11264.
        const uint64_t next = rate == 0 ? measured : (measured + uint64_t{9} * rate) / 10;
        rate = static_cast<uint32_t>(std::min<uint64_t>(next, UINT32_MAX));
    } else if (rate == 0) {
        // An existing estimate is kept, since a zero interval says nothing about the speed.
        rate = kSpeedTestRateOnTheSpot;
    }
}
