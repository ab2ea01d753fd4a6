#pragma once
// Moving contacts, file aliases with their attributes, and file sources between Kad
// objects and parameter messages: the records of Kad messages, of the node file, of
// the alias cache and of local look-ups. A sequence of records is their serialised
// messages back to back, with no count.
#include "core/ZnByteBuffer.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnParamMessage.h"

#include <cstdint>

class CZnKadFile;
class CZnKadFileAlias;
class CZnKadFileSubAttribute;
class CZnKadRoutingTable;

// Sources in a record carry this much time to live as a margin; one with less is
// not passed on, the rest are counted that much older.
inline constexpr uint32_t kKadSourceTtlMargin = 120;

// The record with age and TTL.
// Decodes the next record of a sequence and steps over it; false at the end of the
// bytes or at a record that cannot be decoded (then `failed` is set).
bool NextKadRecord(ZnByteBuffer& bytes, CZnParamMessage& record, int32_t& order, bool& failed);

int32_t AddParameters_ContactInfo(CZnParamMessage& message, const ZnKadContactInfo& record);
// Reads a record; its distance becomes local id XOR its id. Throws for a missing 19, 59 or 60.
int32_t ExtractParameters_ContactInfo(ZnKadContactInfo& record, const CZnParamMessage& message, int32_t order,
                                      const ZnKadContactInfo& local);
// PARAM_CONTACT: the serialised record of the local node.
int32_t AddParameters_LocalContact(CZnParamMessage& message, const ZnKadContactInfo& local);
// Reads the records under PARAM_CONTACT of a received message. The first is the sender's own
// and is copied to *sender when given; every record is offered to the table (the first
// as the node's own word, the rest as passed on). 1 when all bytes were read (also
// without PARAM_CONTACT), 0 at a record that cannot be decoded.
int32_t ExtractParameters_RemoteContact(const CZnParamMessage& message, CZnKadRoutingTable& table,
                                        ZnKadContactInfo* sender);

// 22 hash, 160 type, 23 name, 65 owner and, with attributes, 24: one record per
// attribute (its greatest-keyed value), in the given byte order.
int32_t AddParameters_FileInfo(CZnParamMessage& message, const CZnKadFileAlias& alias, int32_t order,
                               bool withAttributes);
// 25 index, 26 level, 27 age, 28 TTL, 29 value; the locale is not written.
int32_t AddParameters_FileAttributeInfo(CZnParamMessage& message, const CZnKadFileSubAttribute& sub);
// Throws for a missing 22, 160, 23, 65 (and 24 with attributes).
int32_t ExtractParameters_FileAlias(CZnKadFileAlias& alias, const CZnParamMessage& message, bool withAttributes);
// Adds every attribute record of the bytes to the alias (and to the second one). The
// bytes are left unread whatever the outcome; 0 at a record that cannot be decoded.
int32_t ExtractFromBuffer_FileAttributes(CZnKadFileAlias& alias, ZnByteBuffer& bytes, CZnKadFileAlias* second);
// Adds the contact records of the bytes as sources (TTL lowered, age raised by the
// margin; records below the margin skipped) and counts those other than the local
// node. The bytes are left unread; 0 at a record that cannot be decoded.
int32_t ExtractFromBuffer_FileSources(CZnKadFile& file, ZnByteBuffer& bytes, CZnKadFile* second, int32_t* count,
                                      const ZnKadContactInfo& local);
