/*
 * Moves a node's contact record into and out of a parameter message. AddParameters and
 * ExtractParameters both run their lists through ForEachList, which pairs each key with its
 * member, so the two directions cannot disagree on a key. Each list travels as one byte array of
 * elements laid end to end, without a count; the reader derives the number from the length.
 */
#include "core/ZnKadContactInfo.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSimpleException.h"

namespace {

// A list read from a message keeps at most this many elements; a node has a handful
// of addresses, and a peer must not make us hold more than that.
constexpr int32_t kMaxListElements = 32;

// These overloads let the list templates pick the right width from the element type. The writers
// take no byte order, whereas the readers are told which one the sender used.
void WriteElement(ZnByteBuffer& out, uint16_t v) { out.WriteUInt16(v); }
void WriteElement(ZnByteBuffer& out, uint32_t v) { out.WriteUInt32(v); }
void WriteElement(ZnByteBuffer& out, const UINT128& v) { out.WriteUInt128(v); }
bool ReadElement(ZnByteBuffer& in, uint16_t& v, int32_t order) { return in.ReadUInt16(v, order); }
bool ReadElement(ZnByteBuffer& in, uint32_t& v, int32_t order) { return in.ReadUInt32(v, order); }
bool ReadElement(ZnByteBuffer& in, UINT128& v, int32_t order) { return in.ReadUInt128(v, order); }

template <class T>
void AddList(CZnParamMessage& message, int32_t key, const ZnArray<T>& list)
{
    // An empty list adds no key at all, rather than an empty byte array.
    if (list.GetCount() == 0)
        return;
    ZnByteBuffer bytes;
    for (const T& value : list)
        WriteElement(bytes, value);
    message.SetParamBinaryFromBuffer(key, bytes);
}

template <class T>
void ExtractList(const CZnParamMessage& message, int32_t key, ZnArray<T>& list, int32_t order)
{
    // Clearing first means a reused record keeps no addresses from an earlier message.
    list.RemoveAll();
    // Read from a copy: the message stays readable.
    ZnByteBuffer bytes = message.GetParamBinary(key);
    // A trailing piece shorter than one element is ignored, as peers expect; the
    // datagram that carried the list bounds its length.
    const int32_t length = bytes.GetUnreadCount();
    const int32_t size = static_cast<int32_t>(sizeof(T));
    // Whole elements only: 7 bytes of 16-bit ports count as 3. The count merely sizes the
    // reservation; the loop below stops by itself at the cap or at the first failed read, so 100
    // ports reserve and keep 32.
    const int32_t count = length / size;
    list.Reserve(count < kMaxListElements ? count : kMaxListElements);
    T value{};
    while (list.GetCount() < kMaxListElements && ReadElement(bytes, value, order))
        list.Add(value);
}

// The lists in their key order, for writing and reading alike.
template <class Record, class F>
void ForEachList(Record& a, F&& f)
{
    // Record is deduced as const when writing and as mutable when reading. A new list needs its
    // line here to be carried in either direction.
    f(PARAM_LOCAL_IPV4_ADDRESSES, a.localIpv4);
    f(PARAM_LOCAL_IPV4_TCP_PORTS, a.localIpv4TcpPorts);
    f(PARAM_LOCAL_IPV4_UDP_PORTS, a.localIpv4UdpPorts);
    f(PARAM_MAPPED_IPV4_ADDRESSES, a.mappedIpv4);
    f(PARAM_MAPPED_IPV4_TCP_PORTS, a.mappedIpv4TcpPorts);
    f(PARAM_MAPPED_IPV4_UDP_PORTS, a.mappedIpv4UdpPorts);
    f(PARAM_OUTER_IPV4_ADDRESSES, a.outerIpv4);
    f(PARAM_OUTER_IPV4_TCP_PORTS, a.outerIpv4TcpPorts);
    f(PARAM_OUTER_IPV4_UDP_PORTS, a.outerIpv4UdpPorts);
    f(PARAM_LOCAL_IPV6_ADDRESSES, a.localIpv6);
    f(PARAM_LOCAL_IPV6_TCP_PORTS, a.localIpv6TcpPorts);
    f(PARAM_LOCAL_IPV6_UDP_PORTS, a.localIpv6UdpPorts);
    f(PARAM_MAPPED_IPV6_ADDRESSES, a.mappedIpv6);
    f(PARAM_MAPPED_IPV6_TCP_PORTS, a.mappedIpv6TcpPorts);
    f(PARAM_MAPPED_IPV6_UDP_PORTS, a.mappedIpv6UdpPorts);
    f(PARAM_OUTER_IPV6_ADDRESSES, a.outerIpv6);
    f(PARAM_OUTER_IPV6_TCP_PORTS, a.outerIpv6TcpPorts);
    f(PARAM_OUTER_IPV6_UDP_PORTS, a.outerIpv6UdpPorts);
}

} // namespace

int32_t ZnKadContactInfo::AddParameters(const ZnKadContactInfo& record, CZnParamMessage& message,
                                        bool withTtl, bool withAge)
{
    message.SetParamUInt128(PARAM_CONTACT_ID, record.contactId);
    if (withAge)
        message.SetParamUInt(PARAM_CONTACT_AGE, record.age);
    if (withTtl)
        message.SetParamUInt(PARAM_CONTACT_TTL, record.timeToLive);
    ForEachList(record.addresses, [&](int32_t key, const auto& list) { AddList(message, key, list); });
    return 1;
}

// Fills out in place, so when a missing parameter throws, out may hold a mix of old and new
// fields.
int32_t ZnKadContactInfo::ExtractParameters(const ZnKadContactInfo* reference, ZnKadContactInfo& out,
                                            const CZnParamMessage& message, int32_t order)
{
    out.contactId = message.GetParamUInt128(PARAM_CONTACT_ID);
    out.age = message.GetParamUInt(PARAM_CONTACT_AGE, true);
    out.timeToLive = message.GetParamUInt(PARAM_CONTACT_TTL, true);
    ForEachList(out.addresses, [&](int32_t key, auto& list) { ExtractList(message, key, list, order); });
    // Needs the id read above. Equal ids give distance 0; without a reference, out.distance keeps
    // whatever it held.
    if (reference != nullptr)
        UINT128::Xor(reference->contactId, out.contactId, out.distance);
    return 1;
}
