#pragma once
// Which connections take part in the data plane: a stream connection that is
// connected, in the streaming phase and streaming (step 1 or 2).
#include <cstdint>

class CZnFtBaseServent;
class CZnFtConnection_ShareStream;
class CZnFtConnection_Stream;
class CZnMasterConnection;

bool IsConnectionStreaming(const CZnFtConnection_Stream& connection);
// The servent's first streaming peer connection, or null.
CZnFtConnection_ShareStream* FindStreamingConnection(const CZnFtBaseServent& servent);
bool HasStreamingConnection(const CZnFtBaseServent& servent);

// Milliseconds since bytes of a message still incomplete last arrived on the
// connection; negative when its receive buffer holds none. `nowSeconds` as the
// connection's data stamp.
int64_t PartialMessageAgeMs(const CZnMasterConnection& connection, int64_t nowSeconds);
