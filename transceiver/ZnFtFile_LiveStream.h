#pragma once
// A live-stream file: where its stream comes from and the working state of its
// swarm upkeep, relay and packet-group exchange.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnContainerObject.h"
#include "transceiver/ZnFtBaseFile.h"

class CZnFtFile_LiveStream : public CZnFtBaseFile {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtFile_LiveStream)

public:
    // True when no source group is held or the cursor is on the last URL of the last one.
    bool IsCursorAtLastSource() const;
    // Moves the cursor to the next URL, over empty groups; false at the last one.
    bool AdvanceSourceCursor();
    // Forgets the source groups: the file's own source URL is current again.
    void ClearSources();
    // Replaces the source groups by one group of one URL, the cursor on it.
    void SetSingleSource(const std::u16string& url);

    std::u16string sourceUrl;
    // Groups of alternative source URLs, tried in order, and the cursor into them.
    std::vector<std::vector<std::u16string>> sourceGroups;
    int32_t sourceGroupIndex = 0;
    int32_t sourceUrlIndex = 0;
    std::u16string refererUrl;
    int32_t redirectCount = 0;
    // What the source last answered when it refused the stream ("404 Not Found");
    // empty until then and again once a source answers 200. Shown with the state.
    std::u16string sourceAnswer;
    // The source answered 200 but what it sent is neither a stream this program
    // reads nor a page naming one; cleared when a source's stream header is taken
    // and when the channel starts again. Shown with the state.
    bool sourceUnreadable = false;
    int32_t hideSource = 0;
    // The encoded stream-cache list last offered to peers.
    ZnByteBuffer cacheList;
    int64_t cacheListCheckTime = 0;
    uint32_t adjustCacheClock = 0; // tick clock, milliseconds
    ZnFtPassRecord relayPass;
    // Something to pass on before the relay's period is over: a swarm message new
    // to this node, or this node's own announcement once its media server starts.
    bool relayNews = false;
    // The id of the source announcement this node floods while its media server
    // feeds it; drawn once.
    UINT128 sourceMessageId;
    ZnObjectPtrArray relayList;
    ZnFtPassRecord onDemandShare;
    ZnObjectPtrArray sendList;
    ZnObjectPtrArray sendCandidates;
    int32_t lastRequestValue = 0;
    int32_t totalRequestsIn = 0;
    int32_t totalRequestsOut = 0;
    int32_t completedRequestsIn = 0;
    int32_t completedRequestsOut = 0;
};

// A live stream whose source is a Windows Media server: the file class that
// publish, open and the store of open files create.
class CZnFtFile_WmsLiveStream : public CZnFtFile_LiveStream {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtFile_WmsLiveStream)
};
