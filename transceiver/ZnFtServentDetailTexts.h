#pragma once
// The column texts of a file's connection list: a servent's address, type,
// status with the time since it changed, and the block map of its stream.
#include <cstdint>
#include <string>
#include <string_view>

class CZnFtBaseServent;
class CZnFtConnection_Stream;
class CZnFtStreamCache_In;

// The servent's stream connection (the first of its connection group), or null.
CZnFtConnection_Stream* FindServentStreamConnection(const CZnFtBaseServent* servent);
// The servent's own input cache of the stream with that hash, or null.
CZnFtStreamCache_In* FindServentInputCache(const CZnFtBaseServent* servent, const CZnFtStreamCache_In& active);

// The text alone up to 2 s; "%1 (%2 s)" below a minute; "%1 (%2 min)" from then.
std::u16string FormatStateWithElapsed(std::u16string_view text, int64_t seconds);
// The first 7 characters followed by "...".
std::u16string TruncatePeerAddressText(std::u16string_view text);

std::u16string GetServentTypeText(const CZnFtBaseServent* servent);
std::u16string GetServentAddressText(const CZnFtBaseServent* servent);
std::u16string GetServentStatusText(const CZnFtBaseServent* servent, int64_t now);
std::u16string GetTransportText(int32_t transport);
// One letter per group of the servent's own cache of the active stream while it
// transmits: 'G' completed, 'C' ready, 'E' requested, 'N' accepted, 'R' denied,
// 'Q' cancelled, 'B' otherwise; empty when there is nothing to show.
std::u16string GetServentBufferMapText(const CZnFtBaseServent* servent, const CZnFtStreamCache_In* active);
