#pragma once
// The answer to the file request of the HTTP GET and MMS-over-HTTP clients: a
// redirect, an ASX playlist, a reference file, a body of one media URL or a page
// embedding the player replaces the file's sources and restarts the servent;
// anything else ends an HTTP GET attempt, while MMS over HTTP goes on with the
// stream header the answer carries.
#include <cstdint>

class CZnFtConnection_Stream;
class CZnHttpResponse;
class ZnByteBuffer;

// One step of reading the answer; returns what the step returns (1 for another
// pass at once). `header` is set, with the answer in `response` and its body in
// `body`, when an MMS-over-HTTP answer carries the stream header for its client
// to read; it is never set for HTTP GET.
int32_t ReadSourceFileResponse(CZnFtConnection_Stream* connection, CZnHttpResponse& response, ZnByteBuffer& body,
                               bool& header);
