#pragma once
// The parsed ASF header: the Header Object with the sub-objects the program reads,
// followed by the 50-byte Data Object header.
#include <cstdint>
#include <string>

#include "core/ZnArray.h"
#include "core/ZnByteBuffer.h"
#include "transceiver/ZnAsfObject.h"
#include "transceiver/ZnAsfStreamInfo.h"

struct ZnAsfHeaderInfo {
    static constexpr int32_t kDataObjectHeaderSize = 50;
    static constexpr uint32_t kFlagBroadcast = 0x1;
    static constexpr uint32_t kFlagSeekable = 0x2;

    // Content Description Object
    std::u16string title;
    std::u16string copyright;
    std::u16string author;
    std::u16string description;
    // File Properties Object
    uint32_t preroll = 0; // low 32 bits of the 64-bit value
    uint64_t dataPacketCount = 0;
    uint64_t playDuration = 0; // 100-ns units
    uint64_t sendDuration = 0; // 100-ns units
    uint32_t minDataPacketSize = 0;
    uint32_t maxDataPacketSize = 0;
    uint32_t maxBitrate = 0;
    uint32_t flags = 0;
    // Offset of the File Properties Object from the start of the Header Object.
    int32_t filePropertiesOffset = 0;
    // Header Object
    uint32_t headerObjectCount = 0;
    // The Header Object followed by the Data Object header, as received, and its
    // fingerprint (AsfHeaderFingerprint), kept with it so that whoever checks the
    // header for a change does not hash its bytes again: both are set by SetRawHeader.
    ZnByteBuffer rawHeader;
    uint32_t rawHeaderFingerprint = 0;
    ZnArray<ZnAsfObject> objects;
    ZnAsfStreamList streams;

    void SetRawHeader(const uint8_t* bytes, int32_t size);
};

// A fingerprint of a stream header's bytes, to notice that a header changed.
uint32_t AsfHeaderFingerprint(const ZnByteBuffer& header);

// Parses the Header Object and the Data Object header after it without consuming.
// Returns the bytes both cover, 0 when more bytes are needed, -1 when the bytes are
// not an ASF header. Once the Header Object's bytes are all there, anything wrong
// inside them is -1: waiting would not mend it.
// The sub-objects read are those the Header Object's size covers, which must be
// filled exactly by whole objects; the declared object count is kept as read but
// may disagree. A header without File Properties and Stream Properties is -1.
int32_t AsfHeaderParser(ZnByteBuffer& buffer, ZnAsfHeaderInfo& info);

// The 50-byte Data Object header: returns 50, or 0 when fewer bytes are there.
// `dataObjectGuid` receives the object's GUID for the caller to check.
int32_t ParseAsfDataObjectHeader(ZnAsfHeaderInfo& info, ZnByteBuffer& buffer, ZnGuid& dataObjectGuid);

// A complete file rather than a broadcast: packet count, play and send duration all
// set, and no broadcast flag. A header with the broadcast flag describes a stream
// still being made, whose counts and durations say nothing of its end: a media
// server that loops a file sends, at each loop, a header that counts what it has
// sent so far, while the send times go on past that duration.
bool IsAsfArchive(const ZnAsfHeaderInfo& info);
