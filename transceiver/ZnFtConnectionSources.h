#pragma once
// What the media protocol clients look up for the connection they drive: the URL
// a live stream is taken from, and the ASF header already known for the stream the
// connection brings.
#include <string>

class CZnFtConnection_Stream;
class CZnFtFile_LiveStream;
class CZnFtStreamHeader_Asf;

// The URL under the file's source-list cursor, else the file's source URL.
std::u16string GetCurrentSourceUrl(const CZnFtFile_LiveStream& file);

// For a connection of a media-server servent of a live-stream file: the header of
// the file's input cache that carries the same stream as the servent's first input
// cache; null at the first missing link.
CZnFtStreamHeader_Asf* GetActiveAsfStreamHeader(CZnFtConnection_Stream* connection);
