#pragma once
// A canned channel: a live-stream file's input cache filled from a real ASF file,
// packet by packet through the stream model, one packet group per second of send
// time, every group complete.
#include <cstdint>

#include "AsfTestFiles.h"

class CZnFtFile_LiveStream;
class CZnFtStreamCache_In;

namespace trx_test {

// The sequence the first group gets.
constexpr int32_t kCannedFirstSequence = 100;

// Adds a cache with alias `aliasId` to the file's input caches, makes it the active
// one, and fills it with the file's header and packets. Null when the header or a
// packet does not parse.
CZnFtStreamCache_In* FillCannedCache(CZnFtFile_LiveStream& file, const asftest::AsfFile& asf, int32_t aliasId = 1);

// The packet-group count FillCannedCache makes for the file.
int32_t CannedGroupCount(const CZnFtStreamCache_In& cache);

} // namespace trx_test
