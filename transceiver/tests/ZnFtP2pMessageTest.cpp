/*
 * Builds peer messages, encodes them and checks them by exact bytes, by key order and by reading
 * them back. A message goes from its Build function through CZnParamMessage::Encode into a
 * ZnByteBuffer, from which ReadP2pMessage or a list reader takes it again. The readers are also
 * given oversized, incomplete and overlong input, which they must refuse or report as unfinished.
 * The receive rate is tested apart from the messages, with times passed in by hand.
 */
#include "transceiver/ZnFtP2pMessage.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Expects a positive result from Encode, then copies the unread part of the buffer, so the bytes
// outlive it.
Bytes Serialise(const CZnParamMessage& message)
{
    ZnByteBuffer out;
    EXPECT_GT(CZnParamMessage::Encode(message, out), 0);
    return Bytes(out.GetReadPointer(), out.GetReadPointer() + out.GetUnreadCount());
}

ZnByteBuffer Buffer(const Bytes& bytes)
{
    ZnByteBuffer out;
    out.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return out;
}

// The bind request written out by hand from the parameter-message layout:
// flags 03 (little-endian, 8-bit length and count), length 41, 6 items.
TEST(P2pMessage, BindRequestBytes)
{
    // The length counts the three header bytes too: 3 + 3 for key 3, 19 for key 22, 3 each for
    // keys 67, 68 and 105, and 7 for key 61 make 41. A new item changes both the length and the
    // count.
    const Bytes expected = {
        0x03, 0x29, 0x06,
        0x23, 0x00, 0x02,                 // key 3, wire 2: 512
        0xC8, 0x80, 0x16,                 // key 22, wire 17 in the three-byte header
        0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
        0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,
        0x82, 0x43, 0x01,                 // key 67, wire 1: 1
        0x82, 0x44, 0x01,                 // key 68: 1
        0x82, 0x69, 0x4B,                 // key 105: build 75
        0x8E, 0x3D, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, // key 61, wire 7: 4 bytes
    };
    CZnParamMessage request;
    BuildBindRequest(request, UINT128(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull), Buffer({0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(Serialise(request), expected);

    CZnParamMessage back;
    // Starts at -1 so that the 0 expected below proves that the call wrote it.
    int32_t needed = -1;
    // The return value is the number of bytes the message takes up, here the whole buffer.
    ASSERT_EQ(ReadP2pMessage(Buffer(expected), back, &needed), 41);
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(GetP2pMessageType(back), P2P_BIND_REQUEST);
    EXPECT_TRUE(CZnParamMessage::IsEqual(back, request));
}

TEST(P2pMessage, AnswersCarryTheirKeysInOrder)
{
    struct Case { const char* what; CZnParamMessage message; std::vector<int32_t> keys; };
    std::vector<Case> cases;
    // One message is reused for all builders, and push_back stores a copy of it. The exact key
    // lists also show that a builder drops what was there before: the refusal has two keys right
    // after a response with six.
    CZnParamMessage m;
    BuildBindResponse(m, Buffer({1}));
    cases.push_back({"bind response", m, {3, 133, 67, 68, 105, 61}});
    BuildP2pResult(m, P2P_BIND_RESPONSE, P2P_RESULT_NO_ROOM);
    cases.push_back({"refusal", m, {3, 133}});
    // In an error the result, key 133, comes after the alias, key 74; in the successful response
    // below it comes before it.
    BuildStreamHeaderError(m, 9, P2P_RESULT_NO_CACHE);
    cases.push_back({"header error", m, {3, 74, 133}});
    BuildStreamHeaderResponse(m, 9, true, Buffer({1, 2}));
    cases.push_back({"header", m, {3, 133, 74, 73, 5}});
    // An empty block map still gets its key 5, whereas the empty message body further down leaves
    // key 5 out.
    BuildStreamBlockMapData(m, Buffer({}), 100, 1500);
    cases.push_back({"block map", m, {3, 5, 88, 89}});
    BuildStreamBlockAnswer(m, P2P_STREAM_BLOCK_RESPONSE, 4, 800, 24);
    cases.push_back({"block response", m, {3, 133, 74, 77}});
    BuildStreamBlockData(m, 4, 800, 6, Buffer({1}));
    cases.push_back({"block data", m, {3, 74, 77, 81, 5}});
    BuildMessageBody(m, P2P_MESSAGE_BODY_DATA, UINT128(0, 5), 3, 299, CZnParamMessage());
    cases.push_back({"empty body", m, {3, 78, 79, 80}});
    CZnParamMessage body;
    body.SetParamUInt(1, 2);
    BuildMessageBody(m, P2P_MESSAGE_BODY_RESPONSE, UINT128(0, 5), 3, 299, body);
    cases.push_back({"body response", m, {3, 133, 78, 79, 80, 5}});
    BuildSpeedTest(m, P2P_SPEED_TEST_RESPONSE, Buffer(Bytes(kSpeedTestBytes, 7)));
    cases.push_back({"speed test", m, {3, 133, 5}});
    for (const Case& c : cases) {
        std::vector<int32_t> keys;
        for (int32_t i = 0; i < c.message.GetCount(); ++i)
            keys.push_back(c.message.GetKeyAt(i));
        EXPECT_EQ(keys, c.keys) << c.what;
    }
    EXPECT_EQ(GetP2pMessageName(P2P_STREAM_BLOCK_MAP_DATA), "StreamBlockMapData");
    EXPECT_EQ(GetP2pMessageName(P2P_SPEED_TEST_RESPONSE), "SpeedTestResponse");
    EXPECT_EQ(GetP2pMessageName(536), "Unknown 536");
}

// A length beyond the cap is refused from the header alone, before anything is buffered.
TEST(P2pMessage, LengthIsBoundedBeforeBuffering)
{
    struct Case { const char* what; Bytes bytes; int32_t result; int32_t needed; };
    // The length follows the flags byte, little-endian: 00 00 40 06 is 0x06400000, or 100 MiB, and
    // 01 00 80 00 is 8 MiB plus one. 00 10 is 4096, which is reported as needed. A header cut
    // short has no length yet, so needed stays 0.
    const Case cases[] = {
        {"32-bit length of 100 MiB", {0x13, 0x00, 0x00, 0x40, 0x06, 0x01}, -1, 0},
        {"32-bit length just past the cap", {0x13, 0x01, 0x00, 0x80, 0x00, 0x01}, -1, 0},
        {"16-bit length, incomplete", {0x0B, 0x00, 0x10, 0x01}, 0, 4096},
        {"header cut short", {0x13, 0x00}, 0, 0},
    };
    for (const Case& c : cases) {
        CZnParamMessage out;
        int32_t needed = 0;
        EXPECT_EQ(ReadP2pMessage(Buffer(c.bytes), out, &needed), c.result) << c.what;
        // After a refusal needed is not checked, so the 0 in those rows carries no meaning.
        if (c.result == 0) {
            EXPECT_EQ(needed, c.needed) << c.what;
        }
    }
}

TEST(P2pMessage, ReceiveRate)
{
    ZnFtReceiveRate rate;
    // A whole speed-test message already there when the read starts: 10240.
    rate.OnReadStart(true, 1000);
    // Start and end fall in the same millisecond, so the elapsed time is zero and must not be
    // divided by as it is.
    rate.OnMessage(2048, 1000);
    EXPECT_EQ(rate.rate, 10240u);
    // 4096 bytes in 500 ms after that: (8192 + 9 * 10240) / 10.
    rate.OnReadStart(true, 2000);
    // Must not restart the clock: counted from 2300, the 4096 bytes would take 200 ms and the
    // average would come to 11264.
    rate.OnReadStart(true, 2300); // still the same message
    rate.OnMessage(4096, 2500);
    // (8192 + 92160) / 10 is 10035.2, cut to a whole number.
    EXPECT_EQ(rate.rate, 10035u);
    // Small messages leave it.
    rate.OnReadStart(true, 3000);
    // Counted, 100 bytes in 1 ms would be 100000 a second and lift the average to 19031. The
    // message still ends the measurement.
    rate.OnMessage(100, 3001);
    EXPECT_EQ(rate.rate, 10035u);
    EXPECT_FALSE(rate.receiving);
    // Nothing unread starts no clock.
    rate.OnReadStart(false, 4000);
    EXPECT_FALSE(rate.receiving);
}

TEST(P2pMessage, CacheListsRoundTripWithinBounds)
{
    ZnByteBuffer list;
    AppendStreamCacheListEntry(list, {UINT128(1, 2), 7, 2});
    AppendStreamCacheListEntry(list, {UINT128(3, 4), 8, 5});
    std::vector<ZnFtStreamCacheListEntry> entries;
    ASSERT_TRUE(ReadStreamCacheList(list, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(UINT128::IsEqual(entries[1].hashId, UINT128(3, 4)));
    EXPECT_EQ(entries[1].aliasId, 8);
    EXPECT_EQ(entries[1].flags, 5u);

    ZnByteBuffer many;
    // The <= writes one entry more than the limit, and the whole list is then refused.
    for (size_t k = 0; k <= kMaxStreamCacheListEntries; ++k)
        AppendStreamCacheListEntry(many, {UINT128(0, k + 1), static_cast<int32_t>(k), 0});
    EXPECT_FALSE(ReadStreamCacheList(many, entries));

    CZnParamMessage noHash;
    // An entry without its hash is refused, even though it is a well-formed message.
    noHash.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, 3);
    ZnByteBuffer bad;
    CZnParamMessage::Encode(noHash, bad);
    EXPECT_FALSE(ReadStreamCacheList(bad, entries));
    bad.Clear();
    // A lone flags byte is an unfinished message; in a list that is an error, not a reason to
    // wait.
    bad.WriteUInt8(0x03);
    EXPECT_FALSE(ReadStreamCacheList(bad, entries));
}

TEST(P2pMessage, ContactRecordsPerMessageAreBounded)
{
    ZnByteBuffer records;
    CZnParamMessage record;
    record.SetParamUInt128(PARAM_CONTACT_ID, UINT128(0, 1));
    // Fills the buffer to exactly the limit, which must still be accepted. The records are
    // identical and each one counts.
    for (size_t k = 0; k < kMaxContactRecordsPerMessage; ++k)
        CZnParamMessage::Encode(record, records);
    std::vector<CZnParamMessage> out;
    std::vector<int32_t> orders;
    ASSERT_TRUE(SplitParamMessages(records, kMaxContactRecordsPerMessage, out, &orders));
    EXPECT_EQ(out.size(), kMaxContactRecordsPerMessage);
    EXPECT_EQ(orders.size(), kMaxContactRecordsPerMessage);
    // The split above must have left the records unread: only then does this one exceed the limit.
    CZnParamMessage::Encode(record, records);
    EXPECT_FALSE(SplitParamMessages(records, kMaxContactRecordsPerMessage, out));
}

} // namespace
