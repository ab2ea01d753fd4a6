/*
 * Has ffmpeg encode a synthetic clip, then cuts the file into its header and fixed-size data
 * packets held in memory. A failure is told in `error`, which callers must check before using the
 * packets.
 */
#include "BenchAsfInput.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Reads four bytes, lowest first: 10 02 00 00 gives 0x210, or 528. Past the end it returns false
// and leaves `value` alone.
bool Le32(const std::vector<uint8_t>& b, size_t at, size_t& value)
{
    if (at + 4 > b.size())
        return false;
    value = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | size_t{b[at + 3]} << 24;
    return true;
}

} // namespace

BenchAsfInput MakeBenchAsfInput(const std::string& name, const std::string& size, const std::string& videoBitrate,
                                int seconds)
{
    BenchAsfInput in;
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        in.error = "ffmpeg is not installed: no ASF input";
        return in;
    }
    const std::string path = (std::filesystem::temp_directory_path() / ("velmora-" + name + ".asf")).string();
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + size +
        ":rate=25 -f lavfi -i sine -t " + std::to_string(seconds) + " -c:v wmv2 -b:v " + videoBitrate +
        " -c:a wmav2 -b:a 64k -fflags +bitexact -f asf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        in.error = "ffmpeg could not make the ASF input";
        return in;
    }
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    size_t headerSize = 0;
    size_t dataSize = 0;
    // The order matters: the second read needs the header size found by the first.
    if (!Le32(bytes, 16, headerSize) || !Le32(bytes, headerSize + 16, dataSize) || headerSize + 50 > bytes.size()) {
        in.error = "the ASF input is not what ffmpeg writes";
        return in;
    }
    const size_t dataEnd = headerSize + dataSize;
    const size_t packetSize = BenchAsfInput::kPacketSize;
    in.header.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(headerSize + 50));
    // A packet must lie within both the data object and the bytes read, so an incomplete tail is
    // dropped. With a header of 5000 bytes the first packet starts at 5050.
    for (size_t at = headerSize + 50; at + packetSize <= dataEnd && at + packetSize <= bytes.size(); at += packetSize) {
        ZnByteBuffer packet;
        packet.WriteBytes(bytes.data() + at, static_cast<int32_t>(packetSize));
        in.packets.push_back(std::move(packet));
    }
    if (in.packets.empty())
        in.error = "the ASF input holds no data packets";
    return in;
}
