// ASF headers from outside bytes: every answer is a length, "need more" or
// "malformed", nothing is consumed, a length never exceeds the input, and a header
// that parses whole also parses from its raw copy to the same length.
#include <cstdint>
#include <cstdlib>

#include "transceiver/ZnAsfHeaderInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    ZnByteBuffer in;
    in.WriteBytes(data, static_cast<int32_t>(size));
    ZnAsfHeaderInfo info;
    const int32_t result = AsfHeaderParser(in, info);
    if (result < -1 || result > static_cast<int32_t>(size) || in.GetReadPosition() != 0)
        std::abort();
    if (result > 0) {
        if (info.rawHeader.GetUnreadCount() != result)
            std::abort();
        ZnAsfHeaderInfo again;
        ZnByteBuffer raw = info.rawHeader;
        if (AsfHeaderParser(raw, again) != result || again.streams.GetCount() != info.streams.GetCount())
            std::abort();
        SelectBestAsfStreams(info.streams);
    }
    return 0;
}
