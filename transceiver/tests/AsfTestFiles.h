#pragma once
#include "core/ZnByteBuffer.h"
// Real ASF input for the tests, made by ffmpeg at test time, and small helpers to
// cut it into its header and data packets.
#include <cstdint>
#include <string>
#include <vector>

class CZnObject;

namespace asftest {

using Bytes = std::vector<uint8_t>;

bool HaveFfmpeg();
// A fresh folder under the system's temporary folder, removed at process exit.
const std::string& TempDir();
// Runs a shell command and returns its standard output.
std::string Capture(const std::string& command);
Bytes ReadFileBytes(const std::string& path);
// The ASF header VLC sent in a recorded MMS-over-HTTP session; a `variant` other
// than 0 changes its file id, so that it names another stream.
ZnByteBuffer VlcHeader(uint8_t variant = 0);

// Makes <name> in the temporary folder (once per process) from 5 s of test video and
// a sine tone: `extra` goes before the output format, `format` is "asf" or
// "asf_stream". Returns the path, empty when ffmpeg failed.
std::string MakeAsf(const std::string& name, const std::string& extra, const std::string& format = "asf");

struct AsfFile {
    Bytes header;               // Header Object and Data Object header
    std::vector<Bytes> packets; // every data packet
};

// A file written by the "asf" muxer: the header, then fixed-size packets up to the
// end of the Data Object, whose size is read from the file.
AsfFile SplitFile(const Bytes& file, uint32_t packetSize);
// A file written by the "asf_stream" muxer: "$H" and "$D" chunks of 12-byte framing.
AsfFile SplitFramed(const Bytes& file);

constexpr uint16_t kChunkHeader = 0x4824; // "$H"
constexpr uint16_t kChunkData = 0x4424;   // "$D"

// One "$" chunk: its type, the length repeated in its 8-byte sub-header, and the
// bytes after that sub-header.
struct FramedChunk {
    uint16_t type = 0;
    uint16_t length = 0;
    uint16_t repeatedLength = 0;
    Bytes payload;
};
// Takes the whole chunks at the front of `stream` off it; a partial chunk stays
// for more bytes. Stops at bytes that cannot be a chunk and leaves them.
std::vector<FramedChunk> TakeFramedChunks(Bytes& stream);

// The text value of the first "key": "value" after `from` in ffprobe's JSON output.
std::string JsonValue(const std::string& json, const std::string& key, size_t from = 0);
size_t CountOf(const std::string& text, const std::string& needle);
// The lines of an object's DumpDetails, as UTF-8.
std::vector<std::string> DumpLines(const CZnObject& object);

} // namespace asftest

#define ASF_REQUIRE_FFMPEG()                                                   \
    do {                                                                       \
        if (!asftest::HaveFfmpeg())                                            \
            GTEST_SKIP() << "ffmpeg is not installed: no real ASF input";      \
    } while (0)
