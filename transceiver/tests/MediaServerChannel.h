#pragma once
// A published channel's media-server side as the tests drive it: the servent a
// publishing node keeps for its source, and what that servent filed into the
// file's input caches.
#include <cstdint>
#include <vector>

#include "core/Uint128.h"

class CZnFtFile_LiveStream;
class CZnFtServent_WindowsMediaServer;
class CZnFtStreamCache_In;
class CZnFtConnection_Stream;
class CZnFtBaseServent;

namespace trx_test {

// The file's media-server servent (type active, state INIT), made in its groups.
CZnFtServent_WindowsMediaServer* AddMediaServer(CZnFtFile_LiveStream& file);

// The file's first input cache, or null.
CZnFtStreamCache_In* FirstInputCache(const CZnFtFile_LiveStream& file);

// Every packet filed in the file's first input cache, as its bytes, in group order.
std::vector<std::vector<uint8_t>> FiledPackets(const CZnFtFile_LiveStream& file);

// The servent's connections, in order.
std::vector<CZnFtConnection_Stream*> ServentConnections(CZnFtBaseServent& servent);

} // namespace trx_test
