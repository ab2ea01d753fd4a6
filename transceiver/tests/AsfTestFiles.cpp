/*
 * Supplies ASF bytes to the tests and cuts them into headers and data packets. MakeAsf has ffmpeg
 * write a file into the shared temporary folder, ReadFileBytes loads it, and SplitFile or
 * SplitFramed divides it according to the muxer used. TakeFramedChunks does the framed cutting for
 * both whole files and bytes still arriving from a socket. The folder, the ffmpeg check and the
 * list of files made are kept for the life of the process, so later calls reuse them.
 */
#include "AsfTestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "core/ZnObject.h"
#include "platform/Utf.h"

namespace asftest {

bool HaveFfmpeg()
{
    // Succeeds only if the shell finds both programs; the answer is kept, so the shell runs once
    // per process.
    static const bool have = std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
    return have;
}

namespace {

struct TempFolder {
    std::string path;
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-asf-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would
// reach the sign bit of an int. Callers check the bounds.
uint32_t Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24; }
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

} // namespace

const std::string& TempDir()
{
    static TempFolder folder;
    return folder.path;
}

std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    return out;
}

ZnByteBuffer VlcHeader(uint8_t variant)
{
    // With the File Properties Object first, its file id follows 30 bytes of Header Object fields
    // and 24 bytes of GUID and size: 54, or 0x36.
    constexpr size_t kFileIdOffset = 0x36; // inside the File Properties Object
    Bytes bytes = ReadFileBytes(std::string(VELMORA_SOURCE_DIR) + "/transceiver/tests/data/vlc_mmsh_header.bin");
    bytes[kFileIdOffset] = static_cast<uint8_t>(bytes[kFileIdOffset] ^ variant);
    ZnByteBuffer out;
    out.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return out;
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeAsf(const std::string& name, const std::string& extra, const std::string& format)
{
    // The name alone is the key: a second call with the same name but other options gets the first
    // file. Failures are kept as an empty path and not tried again.
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end())
        return it->second;
    const std::string path = TempDir() + "/" + name;
    // The generated sources have no end of their own, so -t 5 is what stops ffmpeg.
    const std::string command = "ffmpeg -nostdin -loglevel error -y"
        " -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine -t 5"
        " -c:v wmv2 -b:v 400k -c:a wmav2 -b:a 64k -metadata title=T -fflags +bitexact "
        + extra + " -f " + format + " '" + path + "'";
    const bool ok = std::system(command.c_str()) == 0 && std::filesystem::exists(path);
    return made[name] = ok ? path : std::string();
}

AsfFile SplitFile(const Bytes& file, uint32_t packetSize)
{
    AsfFile out;
    if (file.size() < 30)
        return out;
    const size_t headerSize = Le32(file, 16);
    // The Data Object's own header takes 50 bytes and is kept with the Header Object.
    const size_t dataStart = headerSize + 50;
    if (file.size() < dataStart)
        return out;
    out.header.assign(file.begin(), file.begin() + static_cast<ptrdiff_t>(dataStart));
    // The Data Object's size includes those 50 bytes. With a header of 500, a size of 6450 and
    // packets of 3200, data runs from 550 to 6950 and yields two packets. The packet size must not
    // be zero, as the loop advances by it.
    const size_t dataEnd = headerSize + Le32(file, headerSize + 16);
    for (size_t at = dataStart; at + packetSize <= dataEnd && at + packetSize <= file.size(); at += packetSize)
        out.packets.emplace_back(file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(at + packetSize));
    return out;
}

std::vector<FramedChunk> TakeFramedChunks(Bytes& stream)
{
    std::vector<FramedChunk> chunks;
    size_t at = 0;
    while (at + 12 <= stream.size()) {
        const uint16_t length = Le16(stream, at + 2); // payload + 8
        // A length of 108 means 100 payload bytes and 112 bytes in the stream. Below 8 there is no
        // room for the sub-header; past the end, the rest has yet to come. The repeated length is
        // stored for the caller to compare.
        if (length < 8 || at + 4 + length > stream.size())
            break;
        FramedChunk chunk;
        chunk.type = Le16(stream, at);
        chunk.length = length;
        chunk.repeatedLength = Le16(stream, at + 10);
        chunk.payload.assign(stream.begin() + static_cast<ptrdiff_t>(at + 12),
                             stream.begin() + static_cast<ptrdiff_t>(at + 4 + length));
        chunks.push_back(std::move(chunk));
        at += 4 + length;
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(at));
    return chunks;
}

AsfFile SplitFramed(const Bytes& file)
{
    AsfFile out;
    // Works on a copy because TakeFramedChunks erases what it takes. A later header chunk replaces
    // an earlier one, and other chunk types are dropped.
    Bytes stream = file;
    for (auto& chunk : TakeFramedChunks(stream)) {
        if (chunk.type == kChunkHeader)
            out.header = std::move(chunk.payload);
        else if (chunk.type == kChunkData)
            out.packets.push_back(std::move(chunk.payload));
    }
    return out;
}

std::string JsonValue(const std::string& json, const std::string& key, size_t from)
{
    const std::string quoted = "\"" + key + "\":";
    size_t at = json.find(quoted, from);
    if (at == std::string::npos)
        return {};
    at += quoted.size();
    while (at < json.size() && json[at] == ' ')
        ++at;
    // A quoted value ends at the next quote, with escapes not decoded; a bare one such as 320 ends
    // at a comma, newline or closing brace.
    if (at < json.size() && json[at] == '"') {
        const size_t end = json.find('"', at + 1);
        return json.substr(at + 1, end - at - 1);
    }
    size_t end = at;
    while (end < json.size() && json[end] != ',' && json[end] != '\n' && json[end] != '}')
        ++end;
    return json.substr(at, end - at);
}

size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // Matches do not overlap: "aa" is counted twice in "aaaa". The needle must not be empty, or
    // the search would never move on.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::vector<std::string> DumpLines(const CZnObject& object)
{
    ZnStringList lines;
    object.DumpDetails(lines, 0);
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(platform::Utf16ToUtf8(line));
    return out;
}

} // namespace asftest
