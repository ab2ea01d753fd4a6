#pragma once
// The peer-to-peer protocol's messages: each one serialised parameter message
// (integer keys) whose PARAM_MESSAGE_KIND is a type from 512 to 535, one after
// the other on a TCP connection or reliable UDP stream. Builders for every
// message this node sends, a bounded reader for what peers send, and the
// receive-rate estimate that the reads feed.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Uint128.h"

class CZnParamMessage;
class ZnByteBuffer;

enum ZnFtP2pMessageType : int32_t {
    P2P_BIND_REQUEST = 512,
    P2P_BIND_RESPONSE = 513,
    P2P_STREAM_CACHE_LIST_DATA = 514,
    P2P_STREAM_CACHE_LIST_ACK = 515,
    P2P_STREAM_HEADER_REQUEST = 516,
    P2P_STREAM_HEADER_RESPONSE = 517,
    P2P_STREAM_BLOCK_MAP_DATA = 518,
    P2P_STREAM_BLOCK_MAP_ACK = 519,
    P2P_LIST_SOURCE_REQUEST = 520,
    P2P_LIST_SOURCE_RESPONSE = 521,
    P2P_STREAM_BLOCK_REQUEST = 522,
    P2P_STREAM_BLOCK_RESPONSE = 523,
    P2P_STREAM_BLOCK_DATA = 524,
    P2P_STREAM_BLOCK_ACK = 525,
    P2P_MESSAGE_HEADER_DATA = 526,
    P2P_MESSAGE_HEADER_ACK = 527,
    P2P_MESSAGE_BODY_DATA = 528,
    P2P_MESSAGE_BODY_ACK = 529,
    P2P_MESSAGE_BODY_REQUEST = 530,
    P2P_MESSAGE_BODY_RESPONSE = 531,
    P2P_KEEP_ALIVE_REQUEST = 532,
    P2P_KEEP_ALIVE_RESPONSE = 533,
    P2P_SPEED_TEST_REQUEST = 534,
    P2P_SPEED_TEST_RESPONSE = 535,
};

// Result codes of the protocol's answers.
enum ZnFtP2pResult : int32_t {
    P2P_RESULT_OK = 0,
    P2P_RESULT_NO_CHANNEL = 15,
    P2P_RESULT_BAD_BLOCK_MAP = 17,
    P2P_RESULT_NOT_RUNNING = 18,
    P2P_RESULT_NO_CACHE = 19,
    P2P_RESULT_NO_HEADER = 20,
    P2P_RESULT_NOT_LIVE = 21,
    P2P_RESULT_NO_MESSAGE = 22,
    P2P_RESULT_TTL_SPENT = 23,
    P2P_RESULT_NO_ROOM = 40,
};

inline constexpr uint32_t kP2pBuildNumber = 75;
inline constexpr int32_t kSpeedTestBytes = 2048;
inline constexpr uint32_t kListSourceMaxContacts = 60;
// The largest message a peer may send: group data is one second of stream, a
// few hundred kilobytes even at high rates; 8 MiB leaves room for 64 Mbit/s.
inline constexpr int32_t kMaxP2pMessageBytes = 8 * 1024 * 1024;
// Contact records in one message (a source list answers at most 60 plus the
// sender) and caches in one cache list.
inline constexpr size_t kMaxContactRecordsPerMessage = 64;
inline constexpr size_t kMaxStreamCacheListEntries = 16;
inline constexpr uint32_t kMaxContactTtl = 7200;

// "BindRequest" .. "SpeedTestResponse", else "Unknown %d".
std::string GetP2pMessageName(int32_t type);

// The message type (PARAM_MESSAGE_KIND; 1 when absent or not a number).
int32_t GetP2pMessageType(const CZnParamMessage& message);
// A numeric value under the key; false when missing or of another type (peers'
// values are never trusted to have the expected type).
bool ReadP2pNumber(const CZnParamMessage& message, int32_t key, uint32_t& value);

// Reads one message from the unread bytes: the bytes it covers, 0 while it is
// incomplete (`needed` then holds its whole length when known) or -1 when it is
// malformed or longer than kMaxP2pMessageBytes, so that nothing is buffered for
// it. The read position does not move.
int32_t ReadP2pMessage(const ZnByteBuffer& in, CZnParamMessage& out, int32_t* needed = nullptr);

// Builders. `contact` is the encoded contact record(s) of PARAM_CONTACT.
void BuildBindRequest(CZnParamMessage& out, const UINT128& fileHash, const ZnByteBuffer& contact);
void BuildBindResponse(CZnParamMessage& out, const ZnByteBuffer& contact);
void BuildP2pResult(CZnParamMessage& out, int32_t type, int32_t code);
void BuildSpeedTest(CZnParamMessage& out, int32_t type, const ZnByteBuffer& payload);
void BuildStreamCacheListData(CZnParamMessage& out, const ZnByteBuffer& list);
void BuildStreamHeaderRequest(CZnParamMessage& out, int32_t aliasId);
void BuildStreamHeaderResponse(CZnParamMessage& out, int32_t aliasId, bool asf, const ZnByteBuffer& header);
void BuildStreamHeaderError(CZnParamMessage& out, int32_t aliasId, int32_t code);
void BuildStreamBlockMapData(CZnParamMessage& out, const ZnByteBuffer& entries, uint32_t receiveRate,
                             uint32_t transferCapacity);
void BuildListSourceRequest(CZnParamMessage& out, uint32_t maxContacts);
void BuildListSourceResponse(CZnParamMessage& out, const ZnByteBuffer& records);
void BuildStreamBlockRequest(CZnParamMessage& out, int32_t aliasId, int32_t sequence);
// StreamBlockResponse and StreamBlockAck.
void BuildStreamBlockAnswer(CZnParamMessage& out, int32_t type, int32_t aliasId, int32_t sequence, int32_t code);
void BuildStreamBlockData(CZnParamMessage& out, int32_t aliasId, int32_t sequence, int32_t age,
                          const ZnByteBuffer& packets);
// MessageBodyData, or MessageBodyResponse with result 0; PARAM_PAYLOAD only for a body
// that holds a value.
void BuildMessageBody(CZnParamMessage& out, int32_t type, const UINT128& id, int32_t kind, int32_t ttl,
                      const CZnParamMessage& body);

// Serialised parameter messages one after the other (contact records, cache
// lists): false when one does not decode or there are more than `maxRecords`.
bool SplitParamMessages(const ZnByteBuffer& bytes, size_t maxRecords, std::vector<CZnParamMessage>& out,
                        std::vector<int32_t>* orders = nullptr);

// One entry of a cache list.
struct ZnFtStreamCacheListEntry {
    UINT128 hashId;
    int32_t aliasId = 0;
    uint32_t flags = 0; // bit 0 archive, bit 1 broadcast, bit 2 seekable
};
void AppendStreamCacheListEntry(ZnByteBuffer& out, const ZnFtStreamCacheListEntry& entry);
// False when the list does not decode, holds more than kMaxStreamCacheListEntries
// entries, or an entry lacks a 128-bit hash id or a numeric alias id.
bool ReadStreamCacheList(const ZnByteBuffer& bytes, std::vector<ZnFtStreamCacheListEntry>& out);

// The receive-rate estimate of a connection, fed by every message read.
struct ZnFtReceiveRate {
    bool receiving = false;
    uint32_t startClock = 0;       // when the first bytes of the message in hand were seen
    uint32_t lastMessageClock = 0;
    uint32_t rate = 0;             // bytes per second, 0 until measured

    // Before a read: the first unread bytes of a message start its clock.
    void OnReadStart(bool hasUnread, uint32_t nowMs);
    // After a complete message of `bytes`: messages of 2048 bytes or more refresh the rate.
    void OnMessage(int32_t bytes, uint32_t nowMs);
};
