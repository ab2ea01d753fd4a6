// Reading a file's alias attributes by kind of value, and counting its peers.
#include "transceiver/ZnFileTransceiverThread.h"

#include <gtest/gtest.h>

#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

CZnVariant Number(uint32_t value) {
    CZnVariant variant;
    variant.SetUInt(value);
    return variant;
}

// Age comes before time to live, in the same order as AddSubAttribute takes them. The assertion is
// fatal only to this helper: after a failed add the calling test still runs on.
void Add(CZnFtBaseFile& file, int32_t index, const CZnVariant& value, uint32_t age = 40, uint32_t ttl = 3600) {
    ASSERT_TRUE(CZnFileTransceiverThread::GetFileAlias(&file)->AddSubAttribute(index, 32, 0, age, ttl, value));
}

TEST(AliasAttributes, EachReaderTakesOnlyItsKindOfValue) {
    CZnFtFile_WmsLiveStream file;
    EXPECT_EQ(CZnFileTransceiverThread::FindAliasAttribute(&file, ZN_ALIAS_ATTR_HIDE_SOURCE), nullptr); // no alias yet
    Add(file, ZN_ALIAS_ATTR_HIDE_SOURCE, Number(2), 40, 900);
    Add(file, 11, CZnVariant(std::u16string(u"mms://media.example/live")));
    // A narrow text is not a wide text: no text.
    Add(file, ZN_ALIAS_ATTR_GENRE, CZnVariant("narrow"));

    // The columns are separate because finding an attribute doesn't mean a reader accepts it. The
    // genre entry is found, yet gives neither a number nor a text, so an empty text alone can't
    // tell a wrong kind of value from a missing attribute.
    struct Case {
        int32_t index;
        bool found;
        bool numeric;
        const char16_t* text;
    };
    for (const Case& c : {Case{ZN_ALIAS_ATTR_HIDE_SOURCE, true, true, u""}, Case{11, true, false, u"mms://media.example/live"},
                          Case{ZN_ALIAS_ATTR_GENRE, true, false, u""}, Case{ZN_ALIAS_ATTR_AUDIENCE, false, false, u""}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(CZnFileTransceiverThread::FindAliasAttribute(&file, c.index) != nullptr, c.found);
        EXPECT_EQ(CZnFileTransceiverThread::GetAliasAttributeText(&file, c.index), c.text);
        EXPECT_EQ(CZnFileTransceiverThread::GetAliasAttributeInt(&file, c.index).has_value(), c.numeric);
        // The present flag follows the numeric column, not the found one: for index 11 the
        // attribute exists, but its value is a text and present stays false.
        EXPECT_EQ(CZnFileTransceiverThread::GetAliasAttribute(&file, c.index).present, c.numeric);
    }
    // Age and time to live come back as they were added, 40 and 900, next to the value 2.
    const ZnFtAliasValue hidden = CZnFileTransceiverThread::GetAliasAttribute(&file, ZN_ALIAS_ATTR_HIDE_SOURCE);
    EXPECT_EQ(hidden.value, 2u);
    EXPECT_EQ(hidden.age, 40u);
    EXPECT_EQ(hidden.timeToLive, 900u);
    EXPECT_EQ(CZnFileTransceiverThread::GetAliasAttributeInt(&file, ZN_ALIAS_ATTR_HIDE_SOURCE),
              std::optional<uint32_t>(2));
}

TEST(AliasAttributes, AValueWhoseTimeToLiveRanLowIsStillRead) {
    CZnFtFile_WmsLiveStream file;
    // Here the age of 10 is already past the time to live of 5. The reader doesn't filter on that,
    // so a caller that cares about freshness must compare the two itself.
    Add(file, ZN_ALIAS_ATTR_AUDIENCE, Number(75), 10, 5);
    EXPECT_EQ(CZnFileTransceiverThread::GetAliasAttributeInt(&file, ZN_ALIAS_ATTR_AUDIENCE),
              std::optional<uint32_t>(75));
}

// A null file is valid input for these static readers. Each answers with its own form of nothing:
// a null pointer, an empty text, an empty optional or a count of 0.
TEST(AliasAttributes, NoFileReadsAsNothing) {
    EXPECT_EQ(CZnFileTransceiverThread::FindAliasAttribute(nullptr, 8), nullptr);
    EXPECT_EQ(CZnFileTransceiverThread::GetAliasAttributeText(nullptr, 11), u"");
    EXPECT_FALSE(CZnFileTransceiverThread::GetAliasAttributeInt(nullptr, 8).has_value());
    EXPECT_EQ(CZnFileTransceiverThread::GetPeerServentCount(nullptr), 0);
}

TEST(PeerServentCount, CountsOnlyThePeerGroup) {
    CZnFtFile_WmsLiveStream file;
    EXPECT_EQ(CZnFileTransceiverThread::GetPeerServentCount(&file), 0);
    // The tree grows one level at a time, and the count must stay 0 at each stage before peers
    // exist: no groups, groups without a peer group, then a servent in the media server group
    // only.
    auto* groups = static_cast<CZnContainerObject*>(
        CZnContainerObject::FindOrCreateChild(&file, CZnFtBaseServentGroupGroup::GetThisClass()));
    EXPECT_EQ(CZnFileTransceiverThread::GetPeerServentCount(&file), 0);
    auto* media = static_cast<CZnContainerObject*>(
        CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_MediaServer::GetThisClass()));
    CZnContainerObject::CreateChild(CZnFtServent_WindowsMediaServer::GetThisClass(), false, media);
    EXPECT_EQ(CZnFileTransceiverThread::GetPeerServentCount(&file), 0);
    auto* peers = static_cast<CZnContainerObject*>(
        CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_Peer::GetThisClass()));
    // Active and passive peers sit in the same group and count alike, which makes 2; the media
    // server servent added before is still left out.
    CZnContainerObject::CreateChild(CZnFtServent_ActivePeer::GetThisClass(), false, peers);
    CZnContainerObject::CreateChild(CZnFtServent_PassivePeer::GetThisClass(), false, peers);
    EXPECT_EQ(CZnFileTransceiverThread::GetPeerServentCount(&file), 2);
}

} // namespace
