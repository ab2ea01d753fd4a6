#pragma once
// A live-stream file with a media-server servent, its mirror cache and a source
// connection, as the insertion of media-server packets finds them; and single-payload
// ASF packets made to measure.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"

namespace asftest {

struct InsertionTree {
    static constexpr int32_t kAlias = 7;

    // `header` holds the Header Object (and Data Object header) bytes; empty for a
    // broadcast header without streams.
    explicit InsertionTree(const std::vector<uint8_t>& header = {});
    ~InsertionTree();
    InsertionTree(const InsertionTree&) = delete;
    InsertionTree& operator=(const InsertionTree&) = delete;

    bool Insert(const std::vector<uint8_t>& packet, int32_t originalSequence, int64_t now = 1000);
    CZnFtBaseStreamPacketGroupGroup& Groups() { return *cache->GetPacketGroups(); }
    CZnFtBaseStreamPacketGroupGroup& MirrorGroups() { return *mirror->GetPacketGroups(); }
    CZnFtStreamPacketGroup_Media* Group(int32_t sequence);
    // Packets filed in every cache of the file: a new header in the stream files the
    // packets after it into a cache of its own.
    size_t FiledPackets();
    // The sequences of the groups in list order.
    std::vector<int32_t> Sequences(CZnFtBaseStreamPacketGroupGroup& groups);

    CZnFtFile_WmsLiveStream file;
    CZnFtStreamCache_In* cache = nullptr;
    CZnFtStreamHeader_Asf* header = nullptr;
    CZnFtStreamCache_In* mirror = nullptr;
    CZnFtConnection_SourceStream* connection = nullptr;
};

struct PacketSpec {
    uint32_t sendTime = 0;
    uint16_t duration = 0;
    uint8_t stream = 1;
    uint8_t object = 0;
    uint32_t offset = 0;
    uint32_t objectSize = 100;
    uint32_t length = 100; // payload bytes
    uint8_t fill = 0;
};
// A packet of one payload, without packet length (it covers all its bytes).
std::vector<uint8_t> MakePacket(const PacketSpec& spec);
// A packet of several payloads with word lengths, in the given order; the send
// time and duration are the first payload's.
std::vector<uint8_t> MakeMultiplePayloadPacket(const std::vector<PacketSpec>& payloads);

} // namespace asftest
