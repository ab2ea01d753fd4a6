#include "transceiver/ZnAsfHeaderInfo.h"

#include "core/ZnCrc32.h"
#include "transceiver/ZnAsfGuidName.h"

namespace {


bool ReadUtf16Field(ZnByteBuffer& body, uint16_t byteLength, std::u16string& out)
{
    if (body.GetUnreadCount() < byteLength)
        return false;
    if (!body.ReadWideChars(byteLength / 2, out, ZN_ORDER_LITTLE_ENDIAN))
        return false;
    return body.Skip(byteLength % 2);
}

bool ReadContentDescription(ZnByteBuffer& body, ZnAsfHeaderInfo& info)
{
    uint16_t lengths[5] = {};
    for (auto& length : lengths) {
        if (!body.ReadUInt16(length, ZN_ORDER_LITTLE_ENDIAN))
            return false;
    }
    std::u16string rating;
    return ReadUtf16Field(body, lengths[0], info.title) && ReadUtf16Field(body, lengths[1], info.author)
        && ReadUtf16Field(body, lengths[2], info.copyright) && ReadUtf16Field(body, lengths[3], info.description)
        && ReadUtf16Field(body, lengths[4], rating);
}

bool ReadFileProperties(ZnByteBuffer& body, ZnAsfHeaderInfo& info)
{
    ZnGuid fileId;
    uint64_t fileSize = 0, creationDate = 0, preroll = 0;
    if (!body.ReadGuid(fileId) || !body.ReadUInt64(fileSize, ZN_ORDER_LITTLE_ENDIAN) || !body.ReadUInt64(creationDate, ZN_ORDER_LITTLE_ENDIAN)
        || !body.ReadUInt64(info.dataPacketCount, ZN_ORDER_LITTLE_ENDIAN) || !body.ReadUInt64(info.playDuration, ZN_ORDER_LITTLE_ENDIAN)
        || !body.ReadUInt64(info.sendDuration, ZN_ORDER_LITTLE_ENDIAN) || !body.ReadUInt64(preroll, ZN_ORDER_LITTLE_ENDIAN)
        || !body.ReadUInt32(info.flags, ZN_ORDER_LITTLE_ENDIAN) || !body.ReadUInt32(info.minDataPacketSize, ZN_ORDER_LITTLE_ENDIAN)
        || !body.ReadUInt32(info.maxDataPacketSize, ZN_ORDER_LITTLE_ENDIAN) || !body.ReadUInt32(info.maxBitrate, ZN_ORDER_LITTLE_ENDIAN))
        return false;
    info.preroll = static_cast<uint32_t>(preroll);
    return true;
}

ZnAsfStreamInfo& StreamEntry(ZnAsfHeaderInfo& info, uint16_t streamNumber)
{
    int32_t index = FindAsfStreamInfo(info.streams, streamNumber);
    if (index < 0) {
        ZnAsfStreamInfo entry;
        entry.streamNumber = streamNumber;
        index = AddAsfStreamInfo(info.streams, entry);
    }
    return info.streams[index];
}

bool ReadStreamProperties(ZnByteBuffer& body, ZnAsfHeaderInfo& info)
{
    ZnGuid streamType, errorCorrectionType;
    uint64_t timeOffset = 0;
    uint32_t typeSpecificLength = 0, errorCorrectionLength = 0;
    uint16_t flags = 0;
    if (!body.ReadGuid(streamType) || !body.ReadGuid(errorCorrectionType) || !body.ReadUInt64(timeOffset, ZN_ORDER_LITTLE_ENDIAN)
        || !body.ReadUInt32(typeSpecificLength, ZN_ORDER_LITTLE_ENDIAN) || !body.ReadUInt32(errorCorrectionLength, ZN_ORDER_LITTLE_ENDIAN)
        || !body.ReadUInt16(flags, ZN_ORDER_LITTLE_ENDIAN) || !body.Skip(4))
        return false;
    const uint64_t blocks = uint64_t{typeSpecificLength} + errorCorrectionLength;
    if (blocks > static_cast<uint64_t>(body.GetUnreadCount()))
        return false;
    // A video stream's type-specific data: width, height, flags and the format
    // size (11 bytes), then a BITMAPINFOHEADER whose biCompression is at 16.
    constexpr uint32_t kCompressionAt = 11 + 16;
    uint32_t compression = 0;
    if (streamType == AsfGuid::VideoMedia && typeSpecificLength >= kCompressionAt + 4) {
        const uint8_t* at = body.GetReadPointer() + kCompressionAt;
        compression = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    }
    if (!body.Skip(static_cast<int32_t>(blocks)))
        return false;
    ZnAsfStreamInfo& entry = StreamEntry(info, flags & 0x7F);
    entry.streamType = streamType;
    entry.compression = compression;
    return true;
}

bool ReadStreamBitrateProperties(ZnByteBuffer& body, ZnAsfHeaderInfo& info)
{
    uint16_t count = 0;
    if (!body.ReadUInt16(count, ZN_ORDER_LITTLE_ENDIAN))
        return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t flags = 0;
        uint32_t bitrate = 0;
        if (!body.ReadUInt16(flags, ZN_ORDER_LITTLE_ENDIAN) || !body.ReadUInt32(bitrate, ZN_ORDER_LITTLE_ENDIAN))
            return false;
        StreamEntry(info, flags & 0x7F).averageBitrate = static_cast<int32_t>(bitrate);
    }
    return true;
}

// Reads what the program keeps from one sub-object; false when its fields run past its body.
bool ReadSubObject(ZnAsfObject& object, int32_t offsetInBody, ZnAsfHeaderInfo& info)
{
    ZnByteBuffer& body = object.body;
    ZnByteBufferReadGuard guard(body);
    if (object.guid == AsfGuid::StreamBitrateProperties)
        return ReadStreamBitrateProperties(body, info);
    if (object.guid == AsfGuid::FileProperties) {
        info.filePropertiesOffset = ZnAsfObject::kHeaderSize + offsetInBody;
        return ReadFileProperties(body, info);
    }
    if (object.guid == AsfGuid::ContentDescription)
        return ReadContentDescription(body, info);
    if (object.guid == AsfGuid::StreamProperties)
        return ReadStreamProperties(body, info);
    return true;
}

// The 64-bit size declared by the object header at the read position, which the
// caller has checked is all there; nothing is consumed.
uint64_t DeclaredObjectSize(ZnByteBuffer& body)
{
    ZnByteBufferReadGuard guard(body);
    uint64_t size = 0;
    body.Skip(16);
    body.ReadUInt64(size, ZN_ORDER_LITTLE_ENDIAN);
    return size;
}

// The sub-objects of a complete Header Object body: -1 when they do not fit it or
// when the objects the program needs are missing.
//
// The sub-objects are those the body holds, up to its end. The declared count is
// kept as read but does not bound the walk: muxers miscount (VLC's header declares
// one object more than it carries), and readers that play such files go by the size.
int32_t ReadHeaderBody(ZnByteBuffer& body, ZnAsfHeaderInfo& info)
{
    uint8_t reserved1 = 0, reserved2 = 0;
    if (!body.ReadUInt32(info.headerObjectCount, ZN_ORDER_LITTLE_ENDIAN) || !body.ReadUInt8(reserved1) || !body.ReadUInt8(reserved2))
        return -1;
    if (reserved1 != 1 || reserved2 != 2)
        return -1;
    info.objects.RemoveAll();
    info.streams.RemoveAll();
    bool haveFileProperties = false;
    bool haveStreamProperties = false;
    while (!body.IsEmpty()) {
        const int32_t offsetInBody = body.GetReadPosition();
        if (body.GetUnreadCount() < ZnAsfObject::kHeaderSize)
            return -1; // bytes left over that cannot hold an object header
        const uint64_t declared = DeclaredObjectSize(body);
        ZnAsfObject object;
        const int32_t covered = ZnAsfObject::Parse(object, body);
        // Parse takes the low 32 bits of the size and gives 0 for an object that runs
        // past the Header Object, 24 for a size below its own header: only an object
        // whose whole size is the bytes it covers is sound.
        if (covered <= 0 || declared != static_cast<uint64_t>(covered))
            return -1;
        if (!ReadSubObject(object, offsetInBody, info))
            return -1;
        haveFileProperties = haveFileProperties || object.guid == AsfGuid::FileProperties;
        haveStreamProperties = haveStreamProperties || object.guid == AsfGuid::StreamProperties;
        body.Skip(covered);
        info.objects.Add(std::move(object));
    }
    return haveFileProperties && haveStreamProperties ? 0 : -1;
}

} // namespace

int32_t ParseAsfDataObjectHeader(ZnAsfHeaderInfo& info, ZnByteBuffer& buffer, ZnGuid& dataObjectGuid)
{
    (void)info;
    if (buffer.GetUnreadCount() < ZnAsfHeaderInfo::kDataObjectHeaderSize)
        return 0;
    ZnByteBufferReadGuard guard(buffer);
    buffer.ReadGuid(dataObjectGuid);
    return ZnAsfHeaderInfo::kDataObjectHeaderSize;
}

int32_t AsfHeaderParser(ZnByteBuffer& buffer, ZnAsfHeaderInfo& info)
{
    ZnByteBufferReadGuard guard(buffer);
    ZnAsfObject header;
    const int32_t headerSize = ZnAsfObject::Parse(header, buffer);
    if (headerSize == 0)
        return 0;
    if (!(header.guid == AsfGuid::Header))
        return -1;
    if (DeclaredObjectSize(buffer) != static_cast<uint64_t>(headerSize))
        return -1; // a size below its own header or beyond 32 bits
    if (ReadHeaderBody(header.body, info) < 0)
        return -1;

    const uint8_t* start = buffer.GetReadPointer();
    buffer.Skip(headerSize);
    ZnGuid dataGuid;
    if (ParseAsfDataObjectHeader(info, buffer, dataGuid) == 0)
        return 0;
    if (!(dataGuid == AsfGuid::Data))
        return -1;
    const int32_t total = headerSize + ZnAsfHeaderInfo::kDataObjectHeaderSize;
    info.SetRawHeader(start, total);
    return total;
}

void ZnAsfHeaderInfo::SetRawHeader(const uint8_t* bytes, int32_t size)
{
    rawHeader.Clear();
    rawHeader.WriteBytes(bytes, size);
    rawHeaderFingerprint = AsfHeaderFingerprint(rawHeader);
}

uint32_t AsfHeaderFingerprint(const ZnByteBuffer& header)
{
    uint8_t crc[4] = {};
    ComputeCrc32(crc, header.GetReadPointer(), header.GetUnreadCount());
    return uint32_t(crc[0]) | uint32_t(crc[1]) << 8 | uint32_t(crc[2]) << 16 | uint32_t(crc[3]) << 24;
}

bool IsAsfArchive(const ZnAsfHeaderInfo& info)
{
    return info.dataPacketCount != 0 && info.playDuration != 0 && info.sendDuration != 0
        && (info.flags & ZnAsfHeaderInfo::kFlagBroadcast) == 0;
}
