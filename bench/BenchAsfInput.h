#pragma once
// ASF input for the benchmarks: an ffmpeg-made file cut into its header and its
// fixed-size data packets, as a media-server client hands them over.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ZnByteBuffer.h"

struct BenchAsfInput {
    static constexpr uint32_t kPacketSize = 3200;

    std::vector<uint8_t> header;          // the Header Object and the Data Object's start
    std::vector<ZnByteBuffer> packets;
    std::string error;                    // set when there is no input
};

// Makes `seconds` of test video of `size` ("WxH") at `videoBitrate` ("400k") with
// sine audio; the file is removed once read.
BenchAsfInput MakeBenchAsfInput(const std::string& name, const std::string& size, const std::string& videoBitrate,
                                int seconds);
