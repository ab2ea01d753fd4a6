/*
 * Keeps the list of ASF streams and picks those to play, with one search for audio and one for
 * video. Each selection starts from cleared marks, so it can be repeated when the entries change.
 */
#include "transceiver/ZnAsfStreamInfo.h"

#include "transceiver/ZnAsfGuidName.h"

int32_t AddAsfStreamInfo(ZnAsfStreamList& streams, const ZnAsfStreamInfo& entry)
{
    return streams.Add(entry);
}

int32_t FindAsfStreamInfo(const ZnAsfStreamList& streams, uint16_t streamNumber)
{
    for (int32_t i = 0; i < streams.GetCount(); ++i) {
        if (streams[i].streamNumber == streamNumber)
            return i;
    }
    return -1;
}

namespace {

int32_t BestOfType(const ZnAsfStreamList& streams, const ZnGuid& type)
{
    int32_t best = -1;
    for (int32_t i = 0; i < streams.GetCount(); ++i) {
        // Bitrates of 0, 300 and 300 give index 1: the first match is taken whatever its rate, and
        // after that only a strictly higher one replaces it.
        if (streams[i].streamType == type && (best < 0 || streams[i].averageBitrate > streams[best].averageBitrate))
            best = i;
    }
    return best;
}

} // namespace

int32_t SelectBestAsfStreams(ZnAsfStreamList& streams)
{
    for (auto& stream : streams)
        stream.selected = 0;
    int32_t selected = 0;
    for (const ZnGuid* type : {&AsfGuid::AudioMedia, &AsfGuid::VideoMedia}) {
        const int32_t best = BestOfType(streams, *type);
        if (best >= 0) {
            streams[best].selected = 1;
            ++selected;
        }
    }
    return selected;
}
