#pragma once
// What a test compares between nodes: the bytes of a file's active stream, its
// header and each completed packet group (its packets' bytes in order), named by
// the MD5 of those bytes. Runs on the transceiver's thread.
#include <cstdint>
#include <functional>
#include <string>

#include "core/ZnByteBuffer.h"

class CZnFtBaseFile;
class CZnFtStreamHeader_Asf;
class CZnFtStreamPacketGroup_Media;

// "<32 hex digits of the MD5> <size>" of the bytes.
std::string DescribeBytes(const uint8_t* data, int32_t size);
// The active stream's header, or null while the file has none.
const CZnFtStreamHeader_Asf* ActiveHeader(const CZnFtBaseFile& file);
// The active stream's header bytes; false while the file has none.
bool GetActiveHeaderBytes(const CZnFtBaseFile& file, ZnByteBuffer& out);
// Calls `each` for every completed group of the active stream, in the order the
// cache holds them, with the group and its bytes. Returns how many there were.
int32_t ForEachCompletedGroup(const CZnFtBaseFile& file,
                              const std::function<void(const CZnFtStreamPacketGroup_Media&, const ZnByteBuffer&)>& each);
