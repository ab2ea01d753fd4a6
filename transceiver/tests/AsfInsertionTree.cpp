/*
 * Builds by hand the object tree that InsertAsfStreamPacket works on, and makes the ASF packets to
 * feed it. The constructor hangs an input cache and a servent with its mirror cache and connection
 * under one file, and the raw pointers kept in the struct point into that tree. Insert passes
 * packet bytes through the connection, after which Group, Sequences and FiledPackets walk the
 * packet groups to show where they went. MakePacket and MakeMultiplePayloadPacket share one byte
 * writer, so both forms differ only in the multiple-payload fields.
 */
#include "transceiver/tests/AsfInsertionTree.h"

#include "core/ZnTextId.h"
#include "transceiver/ZnFtAsfPacketInsertion.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"

namespace asftest {

// Each object is attached to its parent as soon as it is made, and the cache and the mirror carry
// the same alias. With empty header bytes the header object still exists, but nothing is parsed
// into it and no hash id is computed.
InsertionTree::InsertionTree(const std::vector<uint8_t>& headerBytes)
{
    auto* caches = new CZnFtStreamCacheGroup_LiveStream_In;
    file.AddChild(caches);
    cache = new CZnFtStreamCache_In;
    cache->aliasId = kAlias;
    caches->AddChild(cache);
    header = static_cast<CZnFtStreamHeader_Asf*>(cache->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass()));
    if (!headerBytes.empty()) {
        ZnByteBuffer buffer;
        buffer.WriteBytes(headerBytes.data(), static_cast<int32_t>(headerBytes.size()));
        AsfHeaderParser(buffer, header->GetInfo());
        // Named by its bytes, as a stream's cache is: the same header again keeps it.
        ComputeMd5Id(cache->hashId, headerBytes.data(), static_cast<int32_t>(headerBytes.size()));
    }

    auto* servents = new CZnFtBaseServentGroupGroup;
    file.AddChild(servents);
    auto* media = new CZnFtServentGroup_MediaServer;
    servents->AddChild(media);
    auto* servent = new CZnFtServent_WindowsMediaServer;
    media->AddChild(servent);
    auto* mirrors = new CZnFtStreamCacheGroup_In;
    servent->AddChild(mirrors);
    mirror = new CZnFtStreamCache_In;
    mirror->aliasId = kAlias;
    mirrors->AddChild(mirror);
    auto* connections = new CZnFtBaseConnectionGroup;
    servent->AddChild(connections);
    connection = new CZnFtConnection_SourceStream;
    connections->AddChild(connection);
}

InsertionTree::~InsertionTree()
{
    // The children own everything the constructor allocated, so the pointers in the struct are not
    // deleted one by one and must not be used after this.
    file.DeleteAllChildren();
}

bool InsertionTree::Insert(const std::vector<uint8_t>& packet, int32_t originalSequence, int64_t now)
{
    ZnByteBuffer bytes;
    bytes.WriteBytes(packet.data(), static_cast<int32_t>(packet.size()));
    return InsertAsfStreamPacket(connection, bytes, originalSequence, now);
}

CZnFtStreamPacketGroup_Media* InsertionTree::Group(int32_t sequence)
{
    return DynamicDownCast<CZnFtStreamPacketGroup_Media>(Groups().FindGroup(sequence));
}

size_t InsertionTree::FiledPackets()
{
    size_t n = 0;
    // Starts from the cache's parent to reach its siblings too. The mirror hangs under the
    // servent's own group, so its packets are not counted.
    auto* caches = static_cast<CZnContainerObject*>(cache->GetParent());
    for (CZnObject* c = caches->GetFirstChild(); c; c = caches->GetNextChild(c)) {
        CZnFtBaseStreamPacketGroupGroup& groups = *static_cast<CZnFtBaseStreamCache*>(c)->GetPacketGroups();
        for (CZnObject* g = groups.GetFirstChild(); g; g = groups.GetNextChild(g))
            n += static_cast<size_t>(static_cast<CZnFtBaseStreamPacketGroup*>(g)->GetCount());
    }
    return n;
}

std::vector<int32_t> InsertionTree::Sequences(CZnFtBaseStreamPacketGroupGroup& groups)
{
    std::vector<int32_t> out;
    for (CZnObject* child = groups.GetFirstChild(); child; child = groups.GetNextChild(child))
        out.push_back(static_cast<CZnFtBaseStreamPacketGroup*>(child)->GetSequence());
    return out;
}

namespace {

// The packet's bytes: one payload as it stands, several with word lengths.
std::vector<uint8_t> MakePacketOf(const std::vector<PacketSpec>& payloads)
{
    const bool multiple = payloads.size() > 1;
    // 0x5D is 01 01 11 01 in two-bit length codes, from the top: stream number byte, object number
    // byte, offset dword, replicated length byte. The writes below must keep these widths. A
    // default single-payload packet takes 26 bytes before its data, 126 in all.
    std::vector<uint8_t> out = {0x82, 0x00, 0x00,                           // error correction data of 2 bytes
                                static_cast<uint8_t>(multiple ? 0x01 : 0x00), // no packet length, sequence or padding
                                0x5D}; // byte stream, object and replicated length; dword offset
    const auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const PacketSpec& first = payloads.front();
    le32(first.sendTime);
    out.push_back(static_cast<uint8_t>(first.duration));
    out.push_back(static_cast<uint8_t>(first.duration >> 8));
    // The low six bits hold the payload count and the top two the length type, so three payloads
    // give 0x83. More than 63 would spill into the length type.
    if (multiple)
        out.push_back(static_cast<uint8_t>(0x80 | payloads.size())); // word payload lengths
    for (const PacketSpec& spec : payloads) {
        out.push_back(spec.stream);
        out.push_back(spec.object);
        le32(spec.offset);
        // Eight replicated bytes follow: the object size, then the presentation time, for which
        // each payload uses its own send time.
        out.push_back(8);
        le32(spec.objectSize);
        le32(spec.sendTime);
        // A lone payload has no length field and runs to the end of the packet. With several, each
        // length must fit in 16 bits.
        if (multiple) {
            out.push_back(static_cast<uint8_t>(spec.length));
            out.push_back(static_cast<uint8_t>(spec.length >> 8));
        }
        out.insert(out.end(), spec.length, spec.fill);
    }
    return out;
}

} // namespace

std::vector<uint8_t> MakePacket(const PacketSpec& spec) { return MakePacketOf({spec}); }

std::vector<uint8_t> MakeMultiplePayloadPacket(const std::vector<PacketSpec>& payloads)
{
    // MakePacketOf reads the first payload for the packet's times, so an empty list must not reach
    // it.
    return payloads.empty() ? std::vector<uint8_t>{} : MakePacketOf(payloads);
}

} // namespace asftest
