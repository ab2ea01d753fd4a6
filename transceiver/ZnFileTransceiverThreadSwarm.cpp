// The checks of the live-stream tick that keep the swarm's model: the ageing of
// stream caches and of swarm messages.
#include "transceiver/ZnFileTransceiverThread.h"

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtSwarmMessages.h"
#include "transceiver/ZnFtSwarmUpkeep.h"

namespace {

constexpr int64_t kMessageIterationSeconds = 5;

template <class T>
T* ChildOf(const CZnContainerObject* parent, bool kindOf = true)
{
    return parent ? static_cast<T*>(parent->FindFirstChild(T::GetThisClass(), kindOf)) : nullptr;
}

// Calls fn(servent) for each servent of the file's peer and media-server groups.
template <class Fn>
void ForEachSwarmServent(const CZnFtBaseFile& file, bool withMediaServers, Fn&& fn)
{
    const auto* groups = ChildOf<CZnFtBaseServentGroupGroup>(&file);
    if (!groups)
        return;
    for (CZnObject* g = groups->GetFirstChild(); g; g = groups->GetNextChild(g)) {
        const bool peers = DynamicDownCast<CZnFtServentGroup_Peer>(g) != nullptr;
        const bool media = withMediaServers && DynamicDownCast<CZnFtServentGroup_MediaServer>(g) != nullptr;
        if (!peers && !media)
            continue;
        auto* group = static_cast<CZnContainerObject*>(g);
        for (CZnObject* s = group->GetFirstChild(); s; s = group->GetNextChild(s))
            if (auto* servent = DynamicDownCast<CZnFtBaseServent>(s))
                fn(*servent);
    }
}

} // namespace

int32_t CZnFileTransceiverThread::RunLiveStream_CheckTime(CZnFtFile_LiveStream* file)
{
    if (!file)
        return 0;
    if (auto* caches = ChildOf<CZnFtStreamCacheGroup_LiveStream_In>(file))
        AgeStreamCaches(*caches);
    ForEachSwarmServent(*file, true, [](CZnFtBaseServent& servent) {
        if (auto* caches = ChildOf<CZnFtStreamCacheGroup_In>(&servent, false))
            AgeStreamCaches(*caches);
    });
    return 1;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckIterateMessage(CZnFtFile_LiveStream* file)
{
    if (!file || !file->slowPass)
        return 0;
    const int64_t now = platform::Time64();
    ZnFtPassRecord& record = file->messageIteration;
    if (record.count == 0)
        record.lastTime = now;
    else if (now - record.lastTime < kMessageIterationSeconds)
        return 1;
    const int64_t elapsed = now - record.lastTime;
    if (auto* messages = ChildOf<CZnFtBaseMessageGroup>(file))
        AgeSwarmMessages(*messages, elapsed);
    ForEachSwarmServent(*file, false, [elapsed](CZnFtBaseServent& servent) {
        if (auto* messages = ChildOf<CZnFtBaseMessageGroup>(&servent))
            AgeSwarmMessages(*messages, elapsed);
    });
    ++record.count;
    record.lastTime = now;
    return 1;
}
