/*
 * Checks how a contact record is written into a keyed parameter message by AddParameters and read
 * back by ExtractParameters. SampleRecord supplies one record with some address lists filled and
 * others empty, and BytesOf exposes the raw bytes a list was packed into. ThrownText turns a
 * refused message into its error text. The last test uses no message and covers the match between
 * local and outer addresses.
 */
#include "core/ZnByteBuffer.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSimpleException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A null read pointer gives an empty vector, so an empty buffer shows up as an ordinary mismatch
// and no arithmetic is done on null.
std::vector<uint8_t> BytesOf(const CZnParamMessage& m, int32_t key)
{
    const ZnByteBuffer& b = m.GetParamBinary(key);
    const uint8_t* p = b.GetReadPointer();
    return p ? std::vector<uint8_t>(p, p + b.GetUnreadCount()) : std::vector<uint8_t>{};
}

std::string ThrownText(const CZnParamMessage& m)
{
    ZnKadContactInfo out;
    try {
        ZnKadContactInfo::ExtractParameters(nullptr, out, m, ZN_ORDER_LITTLE_ENDIAN);
    } catch (CZnSimpleException* e) {
        // The exception arrives as a pointer that the catcher must delete, so its text is copied
        // first.
        std::string text = e->GetText();
        delete e;
        return text;
    }
    return "no error";
}

ZnKadContactInfo SampleRecord()
{
    ZnKadContactInfo r;
    r.contactId = UINT128(0x0102030405060708ull, 0x090A0B0C0D0E0F10ull);
    r.age = 17;
    r.timeToLive = 3600;
    r.addresses.localIpv4.Add(0xC0A80102u); // 192.168.1.2
    // 15801 is 0x3DB9, which makes a swapped byte order visible in the expected bytes.
    r.addresses.localIpv4UdpPorts.Add(15801);
    r.addresses.outerIpv4.Add(0x01020304u);
    r.addresses.outerIpv6.Add(UINT128(0x20010DB800000000ull, 1)); // 2001:db8::1
    r.addresses.outerIpv6UdpPorts.Add(4662);
    return r;
}

} // namespace

TEST(KadContactInfo, WritesKeysInOrderWithGoldenListBytes)
{
    CZnParamMessage empty;
    ZnKadContactInfo::AddParameters(ZnKadContactInfo{}, empty, true, true);
    // Empty address lists add no key, so a blank record gives 3 entries with both flags set and
    // the contact id alone with both clear.
    EXPECT_EQ(empty.GetCount(), 3);
    CZnParamMessage idOnly;
    ZnKadContactInfo::AddParameters(ZnKadContactInfo{}, idOnly, false, false);
    ASSERT_EQ(idOnly.GetCount(), 1);
    EXPECT_EQ(idOnly.GetKeyAt(0), PARAM_CONTACT_ID);

    CZnParamMessage m;
    ZnKadContactInfo::AddParameters(SampleRecord(), m, true, true);
    // Plain numbers pin the key values and their order. Three come from the blank record's entries
    // and five from the filled lists, 8 in all.
    const std::vector<int32_t> keys{19, 59, 60, 37, 39, 43, 52, 54};
    ASSERT_EQ(m.GetCount(), static_cast<int32_t>(keys.size()));
    for (int32_t i = 0; i < m.GetCount(); ++i)
        EXPECT_EQ(m.GetKeyAt(i), keys[i]);
    // Lists are packed with the low byte first: 0xC0A80102 becomes 02 01 A8 C0.
    EXPECT_EQ(BytesOf(m, PARAM_LOCAL_IPV4_ADDRESSES), (std::vector<uint8_t>{0x02, 0x01, 0xA8, 0xC0}));
    EXPECT_EQ(BytesOf(m, PARAM_LOCAL_IPV4_UDP_PORTS), (std::vector<uint8_t>{0xB9, 0x3D}));
    // The 128-bit address is reversed as a whole, so its low half comes first and 20 01 ends up
    // last.
    EXPECT_EQ(BytesOf(m, PARAM_OUTER_IPV6_ADDRESSES),
              (std::vector<uint8_t>{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB8, 0x0D, 0x01, 0x20}));
}

TEST(KadContactInfo, RoundTripsInBothByteOrdersAndSetsDistance)
{
    const ZnKadContactInfo record = SampleRecord();
    CZnParamMessage m;
    ZnKadContactInfo::AddParameters(record, m, true, true);

    ZnKadContactInfo little;
    ASSERT_EQ(ZnKadContactInfo::ExtractParameters(nullptr, little, m, ZN_ORDER_LITTLE_ENDIAN), 1);
    EXPECT_EQ(little, record);
    // The message is not consumed by reading it.
    ZnKadContactInfo again;
    // With the record as its own reference, the distance is the id XORed with itself, which is
    // zero.
    ZnKadContactInfo::ExtractParameters(&record, again, m, ZN_ORDER_LITTLE_ENDIAN);
    EXPECT_EQ(again.addresses, record.addresses);
    EXPECT_TRUE(UINT128::IsZero(again.distance));

    // The same record as a big-endian writer sends it.
    CZnParamMessage big;
    big.SetParamUInt128(PARAM_CONTACT_ID, record.contactId);
    big.SetParamUInt(PARAM_CONTACT_AGE, record.age);
    big.SetParamUInt(PARAM_CONTACT_TTL, record.timeToLive);
    // The list bytes are written by hand because AddParameters packs them low byte first. Only the
    // lists need this; id, age and TTL go through typed setters.
    const uint8_t ip[] = {0xC0, 0xA8, 0x01, 0x02};
    const uint8_t port[] = {0x3D, 0xB9};
    const uint8_t outer[] = {0x01, 0x02, 0x03, 0x04};
    const uint8_t ip6[] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    const uint8_t port6[] = {0x12, 0x36};
    big.SetParamBinary(PARAM_LOCAL_IPV4_ADDRESSES, ip, 4);
    big.SetParamBinary(PARAM_LOCAL_IPV4_UDP_PORTS, port, 2);
    big.SetParamBinary(PARAM_OUTER_IPV4_ADDRESSES, outer, 4);
    big.SetParamBinary(PARAM_OUTER_IPV6_ADDRESSES, ip6, 16);
    big.SetParamBinary(PARAM_OUTER_IPV6_UDP_PORTS, port6, 2);
    ZnKadContactInfo reference;
    reference.contactId = UINT128(0, 0xFF);
    ZnKadContactInfo fromBig;
    ZnKadContactInfo::ExtractParameters(&reference, fromBig, big, ZN_ORDER_BIG_ENDIAN);
    EXPECT_EQ(fromBig.addresses, record.addresses);
    // Distance is the XOR of both ids. The reference has only its low byte set, so 0x10 ^ 0xFF =
    // 0xEF changes the last byte and the rest stays.
    EXPECT_EQ(fromBig.distance, UINT128(0x0102030405060708ull, 0x090A0B0C0D0E0FEFull));
}

TEST(KadContactInfo, RejectsMissingKeysAndIgnoresARaggedListTail)
{
    CZnParamMessage full;
    ZnKadContactInfo::AddParameters(SampleRecord(), full, true, true);
    // Each pass copies the full message without one required key, and the error must name that key
    // in decimal.
    for (const int32_t key : {PARAM_CONTACT_ID, PARAM_CONTACT_AGE, PARAM_CONTACT_TTL}) {
        CZnParamMessage m;
        for (int32_t i = 0; i < full.GetCount(); ++i)
            if (full.GetKeyAt(i) != key)
                m.SetParam(full.GetKeyAt(i), full.GetValueAt(i));
        EXPECT_EQ(ThrownText(m), "Invalid parameter '" + std::to_string(key) + "'");
    }

    // A trailing piece shorter than one element is ignored, never read past.
    CZnParamMessage ragged = full;
    // Five bytes hold two 16-bit ports, 0x0201 and 0x0403; the fifth byte is dropped.
    const uint8_t five[] = {1, 2, 3, 4, 5};
    ragged.SetParamBinary(PARAM_LOCAL_IPV4_TCP_PORTS, five, 5);
    EXPECT_EQ(ThrownText(ragged), "no error");
    ZnKadContactInfo read;
    ZnKadContactInfo::ExtractParameters(nullptr, read, ragged, ZN_ORDER_LITTLE_ENDIAN);
    ASSERT_EQ(read.addresses.localIpv4TcpPorts.GetCount(), 2);
    EXPECT_EQ(read.addresses.localIpv4TcpPorts[0], 0x0201);
    EXPECT_EQ(read.addresses.localIpv4TcpPorts[1], 0x0403);
}

TEST(KadContactAddresses, LocalOuterAddressNeedsAMatchingOuterEntry)
{
    ZnKadContactAddresses a;
    a.localIpv4.Add(1);
    a.localIpv6.Add(UINT128(0, 7));
    EXPECT_FALSE(a.HasLocalOuterAddress());
    // An outer entry with another value is not enough. A match in either family will do, so IPv6
    // is tried first, then removed to let IPv4 decide alone.
    a.outerIpv4.Add(2);
    EXPECT_FALSE(a.HasLocalOuterAddress());
    a.outerIpv6.Add(UINT128(0, 7));
    EXPECT_TRUE(a.HasLocalOuterAddress());
    a.outerIpv6.RemoveAll();
    a.outerIpv4.Add(1);
    EXPECT_TRUE(a.HasLocalOuterAddress());
}
