// The relay of swarm messages to the peers of a file: at each tick, and to a
// peer whose connection starts streaming (transceiver/protocols/ZnPeerProtocol.h).
#include <vector>

#include "core/ZnByteBuffer.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseMessage.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtSwarmMessages.h"
#include "transceiver/ZnFtSwarmServents.h"

namespace {

// Source announcements are renewed and relayed at most this often.
constexpr int64_t kRelayPeriodSeconds = 10;

template <class Group>
Group* FindOrCreateGroup(CZnContainerObject* parent, bool exact = true)
{
    if (auto* found = DynamicDownCast<Group>(parent->FindFirstChild(Group::GetThisClass(), !exact)))
        return found;
    auto* made = new Group;
    parent->AddChild(made);
    return made;
}

} // namespace

// ---------------------------------------------------------------- relay

int32_t CZnFileTransceiverThread::RelayMessagesToServent(CZnFtBaseServent* servent, CZnFtFile_LiveStream* file)
{
    CZnFtConnection_ShareStream* connection = servent ? FindStreamingConnection(*servent) : nullptr;
    if (!file || !connection || servent->state != SERVENT_STATE_TRANSMIT_PROCESSING)
        return 0;
    const auto* messages = DynamicDownCast<CZnFtBaseMessageGroup>(
        file->FindFirstChild(CZnFtBaseMessageGroup::GetThisClass(), true));
    if (!messages)
        return 0;
    const std::vector<const CZnFtParamMessage*> selected =
        SelectMessagesToRelay(*messages, *FindOrCreateGroup<CZnFtBaseMessageGroup>(servent));
    if (selected.empty())
        return 0;
    ZnByteBuffer bytes;
    EncodeRelay(selected, bytes);
    return SendBuffer(connection, bytes, false, true) ? 1 : 0;
}

int32_t CZnFileTransceiverThread::RunLiveStream_CheckRelayMessage(CZnFtFile_LiveStream* file)
{
    if (!file)
        return 0;
    const int64_t now = platform::Time64();
    ZnFtPassRecord& pass = file->relayPass;
    // News (a message new to this node, or its own media server just started)
    // goes out at once: watchers count the announcements before they connect to
    // the media server themselves, and one that reached them ten seconds a hop
    // late let a whole arriving audience through.
    if (pass.count > 0 && now - pass.lastTime < kRelayPeriodSeconds && !file->relayNews)
        return 0;
    file->relayNews = false;
    ++pass.count;
    pass.lastTime = now;
    if (file->isOwned) {
        if (file->hideSource)
            return 0;
    } else if (const ZnFtAliasValue hidden = ZnFtFileTexts(*file).Attribute(ZN_ALIAS_ATTR_HIDE_SOURCE);
               hidden.present && hidden.value != 1) {
        return 0;
    }
    if (!HasPeerServents(*file))
        return 0;
    const auto* groups = DynamicDownCast<CZnFtBaseServentGroupGroup>(
        file->FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), true));
    const auto* media = groups ? DynamicDownCast<CZnFtServentGroup_MediaServer>(
                                     groups->FindFirstChild(CZnFtServentGroup_MediaServer::GetThisClass(), true))
                               : nullptr;
    if (media && !media->IsEmpty())
        RenewSourceAnnouncement(*FindOrCreateGroup<CZnFtBaseMessageGroup>(file), file->sourceMessageId);
    ForEachSwarmServent(*file, false, [&](CZnFtBaseServent& servent) { RelayMessagesToServent(&servent, file); });
    return 0;
}
