#pragma once
// The streaming step of an outgoing MMS-over-HTTP connection: every data packet the
// receive buffer holds goes to the ASF insertion; a "$H" in the stream (a server
// looping its input) is read as a new header; "$E" ends the stream.
#include <cstdint>

class CZnFtConnection_SourceStream;

// What an MMS-over-HTTP connection keeps in its source state words.
enum ZnMmshSourceWord : int32_t {
    MMSH_WORD_PACKET_SIZE = 0,     // the header's maximum data packet size
    MMSH_WORD_MIN_PACKET_SIZE = 1, // its minimum data packet size
    MMSH_WORD_LOCATION_ID = 2,     // of the last chunk read, for unframed packets
};

// The error code of malformed stream data.
constexpr int32_t kMmshCodeBadStreamData = 20008;

// Reads and files what the receive buffer holds. Returns the streaming step the
// connection goes on with: STREAMING_STEP_STREAMING (wait for more bytes),
// STREAMING_STEP_SUCCEEDED (the server ended the stream) or STREAMING_STEP_FAILED
// (malformed data; `errorCode` is set).
int32_t RunMmshStreaming(CZnFtConnection_SourceStream& connection, int32_t& errorCode);
