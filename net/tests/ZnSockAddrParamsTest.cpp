/*
 * Checks how a socket address is carried in a message as three keys for family, address and port.
 * WriteSockAddrParams splits the raw bytes into numbers in host order, and ReadSockAddrParams
 * checks the keys' types and ranges before it builds the bytes again. Both work wholly or not at
 * all: a failed write adds no key and a failed read leaves the caller's address alone.
 */
#include "net/ZnSockAddrParams.h"

#include <gtest/gtest.h>

#include "core/Uint128.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"

namespace {

const uint8_t kV6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};

// The keys as a peer sends them: written, encoded, decoded.
CZnParamMessage OverTheWire(const CZnParamMessage& message)
{
    ZnByteBuffer bytes;
    // These are EXPECT checks because the function returns a value, which rules out ASSERT.
    EXPECT_GT(CZnParamMessage::Encode(message, bytes), 0);
    CZnParamMessage back;
    // Decoding must use up everything that was encoded; leftover bytes would mean that the two
    // sides disagree on the format.
    EXPECT_EQ(CZnParamMessage::Decode(back, bytes), bytes.GetUnreadCount());
    return back;
}

TEST(ZnSockAddrParams, AddressesRoundTripThroughAMessage)
{
    // Both ports are above 32767, so a port treated as a signed 16-bit number would not come back
    // unchanged.
    const std::vector<uint8_t> addresses[] = {MakeIpv4SockAddr(0xCB007105, 50000), MakeIpv6SockAddr(kV6, 65535)};
    for (const std::vector<uint8_t>& address : addresses) {
        CZnParamMessage message;
        ASSERT_TRUE(WriteSockAddrParams(message, address));
        std::vector<uint8_t> back;
        ASSERT_TRUE(ReadSockAddrParams(OverTheWire(message), back));
        EXPECT_EQ(back, address);
    }
}

TEST(ZnSockAddrParams, KeysHoldHostOrderValues)
{
    CZnParamMessage v4;
    ASSERT_TRUE(WriteSockAddrParams(v4, MakeIpv4SockAddr(0xCB007105, 5000)));
    EXPECT_EQ(v4.GetParamUInt(PARAM_ADDRESS_FAMILY), 2u);
    EXPECT_EQ(v4.GetParamUInt(PARAM_ADDRESS), 0xCB007105u);
    EXPECT_EQ(v4.GetParamUInt(PARAM_PORT), 5000u);

    CZnParamMessage v6;
    ASSERT_TRUE(WriteSockAddrParams(v6, MakeIpv6SockAddr(kV6, 80)));
    // IPv6 is written as family 23, whatever number the platform itself uses for it.
    EXPECT_EQ(v6.GetParamUInt(PARAM_ADDRESS_FAMILY), 23u);
    // The 16 bytes become one 128-bit number, first byte highest: the first eight form the upper
    // half and 0x12, 0x34 end the lower one.
    EXPECT_EQ(v6.GetParamUInt128(PARAM_ADDRESS), UINT128(0x20010db800000000ull, 0x1234ull));
}

TEST(ZnSockAddrParams, OtherFamiliesAndShortAddressesWriteNothing)
{
    std::vector<uint8_t> shortV6 = MakeIpv6SockAddr(kV6, 80);
    // A full IPv6 socket address has 28 bytes, so this one is a single byte short.
    shortV6.resize(27);
    std::vector<uint8_t> otherFamily = MakeIpv4SockAddr(1, 80);
    // The family's low byte comes first, so this turns family 2 into 10.
    otherFamily[0] = 10;
    for (const std::vector<uint8_t>& address : {shortV6, otherFamily, std::vector<uint8_t>{}}) {
        CZnParamMessage message;
        EXPECT_FALSE(WriteSockAddrParams(message, address));
        EXPECT_EQ(message.GetCount(), 0);
    }
}

TEST(ZnSockAddrParams, IncompleteOrIllTypedKeysAreNotRead)
{
    // Says how a key is put into the message: left out, as a number, or as text of the wrong type.
    enum Value { NONE, NUMBER, TEXT };
    struct Case {
        const char* label;
        Value family;
        uint32_t familyValue;
        Value address;
        Value port;
        uint32_t portValue;
    };
    // After the first row, each case spoils one key of an otherwise complete set. Port 65536 is
    // one more than 16 bits can hold, and family 23 needs a 128-bit address, so a 32-bit one is
    // refused and not widened.
    const Case cases[] = {
        {"nothing", NONE, 0, NONE, NONE, 0},
        {"no family", NONE, 0, NUMBER, NUMBER, 1},
        {"other family", NUMBER, 10, NUMBER, NUMBER, 1},
        {"no address", NUMBER, 2, NONE, NUMBER, 1},
        {"no port", NUMBER, 2, NUMBER, NONE, 0},
        {"address as text", NUMBER, 2, TEXT, NUMBER, 1},
        {"port as text", NUMBER, 2, NUMBER, TEXT, 0},
        {"port out of range", NUMBER, 2, NUMBER, NUMBER, 65536},
        {"IPv6 address as a 32-bit number", NUMBER, 23, NUMBER, NUMBER, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CZnParamMessage message;
        if (c.family == NUMBER)
            message.SetParamUInt(PARAM_ADDRESS_FAMILY, c.familyValue);
        if (c.address == NUMBER)
            message.SetParamUInt(PARAM_ADDRESS, 0x01020304);
        if (c.address == TEXT)
            message.SetParamString(PARAM_ADDRESS, u"1.2.3.4");
        if (c.port == NUMBER)
            message.SetParamUInt(PARAM_PORT, c.portValue);
        if (c.port == TEXT)
            message.SetParamString(PARAM_PORT, u"80");
        // The single byte 9 is a marker: finding it unchanged shows that a failed read neither
        // cleared nor partly filled the output.
        std::vector<uint8_t> address{9};
        EXPECT_FALSE(ReadSockAddrParams(message, address));
        EXPECT_EQ(address, std::vector<uint8_t>{9});
    }
}

} // namespace
