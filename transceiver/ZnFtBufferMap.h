#pragma once
// What a file holds of its active input stream, as the user interface shows it:
// one letter per packet group (one second of stream) from the cache's first
// sequence, the share of positions held and the longest run of completed groups.
//
// Letters: 'B' nothing; 'L' incomplete, 'M' incomplete and already sent to a
// player; completed: 'G' from the media server, 'H' from peers, 'I' already sent
// to a player, 'O' when the cache is stale; 'E' requested, 'N' accepted, 'R'
// denied and 'Q' cancelled (each for 5 s); 'S' to '\' where 1 to 10 or more peers
// offer a group this node lacks.
#include <cstdint>
#include <string>

class CZnFtBaseFile;
class CZnParamMessage;
class CZnFtStreamCache_In;
class CZnFtStreamCacheGroup_LiveStream_In;

struct ZnFtBufferMap {
    std::string letters;         // at least 120, at most 360
    int32_t held = 0;            // positions with an incomplete or completed group
    int32_t percent = 0;         // held positions, rounded percentage
    int32_t bufferedSeconds = 0; // longest run of consecutive completed groups
};

// The file's input cache group and its active cache (the one of the group's
// current stream alias id), or null.
CZnFtStreamCacheGroup_LiveStream_In* FindLiveInputCacheGroup(const CZnFtBaseFile* file);
CZnFtStreamCache_In* FindActiveInputCache(const CZnFtBaseFile* file);

// False (nothing to show) without a ready active cache with a header, or when the
// cache spans more than 360 groups. `now` in seconds since 1970.
bool BuildLiveStreamBufferMap(const CZnFtBaseFile& file, int64_t now, ZnFtBufferMap& out);

// Puts the map into a file's information as the user interface and the player
// read it: PARAM_BUFFER_MAP as binary (one letter byte per group), its group
// count, the share held, the positions held and the buffered seconds.
void PutBufferMapParams(const ZnFtBufferMap& map, CZnParamMessage& message);

// Completed groups per 1000 positions of the active cache, once the file's state
// has rested 120 s and the fresh cache spans 60 to 360 groups.
bool ComputeBufferQualityMulti1000(const CZnFtBaseFile& file, int64_t now, uint32_t& quality);
