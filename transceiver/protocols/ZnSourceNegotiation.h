#pragma once
// What the media-server clients share while negotiating: the servent and file a
// source connection works for, the end of a negotiation with an error for the
// servent, and the replacement of the file's sources by what a server pointed at.
#include <cstdint>
#include <string>
#include <vector>

class CZnFtConnection_Stream;
class CZnHttpResponse;
class CZnFtFile_LiveStream;
class CZnFtServent_MediaServer;

// Connection, connection group, servent: the media-server servent, or null.
CZnFtServent_MediaServer* GetSourceServent(CZnFtConnection_Stream* connection);
// ... servent group, servent group group, file: the live-stream file, or null.
CZnFtFile_LiveStream* GetSourceFile(CZnFtConnection_Stream* connection);

// The servent's transmit error; the connection's error code when it has no servent.
void SetSourceServentError(CZnFtConnection_Stream* connection, int32_t type, int32_t code);
// That error and negotiate step FAILED; the servent machine then moves on.
void FailSourceNegotiation(CZnFtConnection_Stream* connection, int32_t type, int32_t code);

// The source answered 200 with bytes that hold no stream this program reads and
// name none: the file says so until a stream header is taken, and the
// negotiation fails as FailSourceNegotiation does (unrecoverable, `code`).
void FailUnreadableSource(CZnFtConnection_Stream* connection, int32_t code);

// Keeps a refusing answer's status line ("404 Not Found", bounded, printable only)
// as the file's source answer; a 200 clears it. Redirects leave it as it is.
void NoteSourceAnswer(CZnFtFile_LiveStream* file, const CZnHttpResponse& response);

// The file's sources become one group of `urls` (in order), the referring page
// `referer`, and one more redirect is counted; the servent is told to restart
// (4/20025) and the negotiation ends.
void RestartWithSources(CZnFtConnection_Stream* connection, CZnFtFile_LiveStream& file,
                        const std::vector<std::u16string>& urls, const std::u16string& referer);

// Error codes the media-server clients give their servents.
constexpr int32_t kSourceCodeRefused = 20002;     // the reply is no reply
constexpr int32_t kSourceCodeUnacceptable = 20003; // status, protocol or content not usable
constexpr int32_t kSourceCodeNothingFound = 20008; // nothing to play, or malformed stream data
constexpr int32_t kSourceCodeRestart = 20025;      // the sources were replaced
