// Change stamps, dumps, finders and registration of the transceiver's file,
// servent and message classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FtTestStrings.h"
#include "core/ZnAppProfile.h"
#include "core/ZnParamKeys.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseMessage.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnectionRecoveryHelperObject.h"
#include "transceiver/ZnFtFileDetailObject.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServentDetailGroupObject.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnRtmpChunkStreamHelper.h"
#include "transceiver/ZnRtmpHandshakeHelper.h"

namespace {

// Start time in seconds, the unit of the stamps checked below. The clock takes milliseconds, hence
// the factor of 1000 in the fixture.
constexpr int64_t kStartSeconds = 1'700'000'000;

// Runs the tests on a clock that stands still until a test advances it, so stamps can be compared
// exactly: Advance(5000) moves the next stamp by 5.
class FtObjectTree : public ::testing::Test {
protected:
    platform::ManualClock clock{0, kStartSeconds * 1000};
    // Built from clock, so it has to be declared after it. Members are constructed in this order
    // and destroyed in reverse, which keeps clock alive for as long as scoped exists.
    platform::ScopedClock scoped{clock};
};

// The lines an object adds to those of its base dump.
std::vector<std::string> OwnDumpLines(const CZnObject& object, const CZnObject& freshOfBase)
{
    // A line is dropped when the same text occurs anywhere in the base dump, whatever its
    // position, so an object's own line that happens to equal a base line is lost too. The lines
    // that remain keep their dump order.
    ZnStringList all, base;
    object.DumpDetails(all, 0);
    freshOfBase.DumpDetails(base, 0);
    std::vector<std::string> lines = DumpLines(all);
    const std::vector<std::string> baseLines = DumpLines(base);
    // The base lines that differ per object (index, class path) are skipped by prefix.
    std::erase_if(lines, [&](const std::string& line) {
        // rfind with position 0 can match only at the start of the line, which makes this a prefix
        // test.
        for (const char* prefix : {"Type:", "Class Path:", "Index:", "Reference:"})
            if (line.rfind(prefix, 0) == 0)
                return true;
        return std::find(baseLines.begin(), baseLines.end(), line) != baseLines.end();
    });
    return lines;
}

TEST_F(FtObjectTree, FileSettersStampOnlyRealChanges)
{
    CZnFtFile_WmsLiveStream file;
    // Construction itself stamps both times, so they equal the clock before it is advanced.
    EXPECT_EQ(file.lastSyncTime, kStartSeconds);
    EXPECT_EQ(file.messageIteration.lastTime, kStartSeconds);
    EXPECT_NE(file.GetObjectIndex(), 0u);

    // Clears the flag left from construction, so that IsChanged() below can only be the work of
    // SetState.
    file.ClearChanged();
    clock.Advance(5000);
    file.SetState(FILE_STATE_RUNNING);
    EXPECT_EQ(file.state, FILE_STATE_RUNNING);
    EXPECT_EQ(file.stateTime, kStartSeconds + 5);
    EXPECT_TRUE(file.IsChanged());

    file.ClearChanged();
    clock.Advance(5000);
    // The same state again, 10 s after the start: the stamp stays at 5 s and the flag stays clear.
    file.SetState(FILE_STATE_RUNNING);
    EXPECT_EQ(file.stateTime, kStartSeconds + 5);
    EXPECT_FALSE(file.IsChanged());

    // The command has a stamp of its own. It takes the current 10 s while the state stamp stays at
    // 5 s.
    file.SetCommand(FILE_COMMAND_START);
    EXPECT_EQ(file.commandTime, kStartSeconds + 10);
    EXPECT_EQ(file.stateTime, kStartSeconds + 5);
    EXPECT_TRUE(file.IsChanged());
}

TEST_F(FtObjectTree, ServentAndMessageSetters)
{
    CZnFtServent_ActivePeer servent;
    servent.ClearChanged();
    clock.Advance(2000);
    // A new type raises the flag but is not a change of state, so stateTime is still 0 although
    // the clock stands at 2 s.
    servent.SetType(SERVENT_TYPE_ACTIVE);
    EXPECT_TRUE(servent.IsChanged());
    EXPECT_EQ(servent.stateTime, 0);

    servent.ClearChanged();
    servent.SetType(SERVENT_TYPE_ACTIVE);
    // A new servent is already in this state, so setting it changes nothing. The one flag check
    // that follows covers this call and the repeated type.
    servent.SetState(SERVENT_STATE_INIT);
    EXPECT_FALSE(servent.IsChanged());
    servent.SetState(SERVENT_STATE_QUEUED);
    EXPECT_TRUE(servent.IsChanged());
    EXPECT_EQ(servent.stateTime, kStartSeconds + 2);

    CZnFtParamMessage message;
    message.SetState(PARAM_MESSAGE_STATE_HEADER_KNOWN);
    EXPECT_EQ(message.stateTime, kStartSeconds + 2);
    clock.Advance(3000);
    // Three seconds later the repeated state leaves the stamp at 2 s. The move to COMPLETE then
    // stamps 2 + 3 = 5 s.
    message.SetState(PARAM_MESSAGE_STATE_HEADER_KNOWN);
    EXPECT_EQ(message.stateTime, kStartSeconds + 2);
    message.SetState(PARAM_MESSAGE_STATE_COMPLETE);
    EXPECT_EQ(message.stateTime, kStartSeconds + 5);
}

TEST_F(FtObjectTree, ResetKeepsSessionCounts)
{
    CZnFtFile_WmsLiveStream file;
    // The fields expected to be zero after the reset start out nonzero, since a field the reset
    // missed would otherwise pass unnoticed.
    file.searchSourceStats = {kStartSeconds, 4};
    file.currentRoundSources = 7;
    file.detailResults = 2;
    file.shareStartCount = 3;
    // Both session counts must survive the reset. They differ, 1 and 4, so mixing up the current
    // and the total one would show.
    file.currentSessionCounts[KAD_SESSION_SEARCH_SOURCE] = 1;
    file.totalSessionCounts[KAD_SESSION_SEARCH_SOURCE] = 4;
    file.ResetSwarmStatistics();
    EXPECT_EQ(file.searchSourceStats.count, 0);
    EXPECT_EQ(file.searchSourceStats.lastTime, 0);
    EXPECT_EQ(file.currentRoundSources, 0);
    EXPECT_EQ(file.detailResults, 0);
    EXPECT_EQ(file.shareStartCount, 0);
    EXPECT_EQ(file.currentSessionCounts[KAD_SESSION_SEARCH_SOURCE], 1);
    EXPECT_EQ(file.totalSessionCounts[KAD_SESSION_SEARCH_SOURCE], 4);
}

TEST_F(FtObjectTree, DumpsOfASmallTree)
{
    CZnFtBaseFileGroup files;
    auto* file = static_cast<CZnFtFile_WmsLiveStream*>(
        CZnContainerObject::CreateChild(CZnFtFile_WmsLiveStream::GetThisClass(), false, &files));
    ASSERT_NE(file, nullptr);
    // The file and servent classes both derive from CZnCustomContainerObject, so taking a fresh
    // one's lines away leaves what the derived classes print.
    const CZnCustomContainerObject plain;
    // Fields that were never set print nothing. The lists expected below can therefore name just
    // the fields assigned so far.
    EXPECT_TRUE(OwnDumpLines(*file, plain).empty());

    file->fileName = u"Radio One";
    EXPECT_EQ(OwnDumpLines(*file, plain), std::vector<std::string>{"File Name:\tRadio One"});

    file->SetCommand(FILE_COMMAND_START);
    // A state without a name must still be printed, as "Unknown" and its number.
    file->SetState(21);
    file->fileHash = UINT128(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
    file->fileType = 1;
    file->ownerName = u"example.org";
    // Lines follow the dump's own order, not the order of assignment: the name was set first but
    // comes fifth. The hash is printed high half first, as 32 uppercase hex digits.
    EXPECT_EQ(OwnDumpLines(*file, plain),
              (std::vector<std::string>{"File Command:\tCOMMAND_START", "File State:\tUnknown 21",
                                        "File Hash ID:\t0123456789ABCDEFFEDCBA9876543210", "File Type:\t1",
                                        "File Name:\tRadio One", "Owner Name:\texample.org"}));

    // Each object is created under the one before: file, group of groups, peer group, servent. The
    // ancestor search and the class path below both depend on this chain.
    auto* groups = CZnContainerObject::CreateChild(CZnFtBaseServentGroupGroup::GetThisClass(), false, file);
    auto* peers = CZnContainerObject::CreateChild(CZnFtServentGroup_Peer::GetThisClass(), false,
                                                  static_cast<CZnContainerObject*>(groups));
    auto* servent = static_cast<CZnFtServent_PassivePeer*>(CZnContainerObject::CreateChild(
        CZnFtServent_PassivePeer::GetThisClass(), false, static_cast<CZnContainerObject*>(peers)));
    ASSERT_NE(servent, nullptr);
    // From the servent, the peer group is one step up, the group of groups two and the file three,
    // which matches the 3 passed here.
    EXPECT_EQ(CZnObject::FindAncestor(servent, 3, CZnFtBaseFile::GetThisClass()), file);

    servent->SetState(SERVENT_STATE_TRANSMIT_FAILED);
    servent->transmitErrorType = 1;
    servent->transmitErrorCode = 20014;
    const std::vector<std::string> lines = OwnDumpLines(*servent, plain);
    // Has to be an ASSERT: the lines are indexed up to 3 below, which would read past the end of a
    // shorter vector.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "State:\tSTATE_TRANSMIT_FAILED");
    // Only the label is compared; the formatted time after it is left open.
    EXPECT_EQ(lines[1].rfind("State Changed Time:\t", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Transmit Error Type:\tUnknown 1");
    EXPECT_EQ(lines[3], "Transmit Error Code:\t20014");

    ZnStringList whole;
    // Dump has to descend through the tree: the path searched for belongs to the servent, four
    // levels below the root it is called on.
    files.Dump(whole, 0);
    const std::vector<std::string> all = DumpLines(whole);
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "Class Path:\tCZnFtBaseFileGroup\\CZnFtFile_WmsLiveStream\\CZnFtBaseServentGroupGroup\\"
                        "CZnFtServentGroup_Peer\\CZnFtServent_PassivePeer"),
              all.end());
}

TEST_F(FtObjectTree, FindersReturnTheFirstMatchInChildOrder)
{
    const UINT128 shared(1, 2);
    CZnFtBaseFileGroup files;
    CZnContainerObject::CreateChild(CZnFtBaseServentGroup::GetThisClass(), false, &files); // never matches
    auto* first = static_cast<CZnFtBaseFile*>(
        CZnContainerObject::CreateChild(CZnFtFile_WmsLiveStream::GetThisClass(), false, &files));
    auto* second = static_cast<CZnFtBaseFile*>(
        CZnContainerObject::CreateChild(CZnFtFile_WmsLiveStream::GetThisClass(), false, &files));
    first->fileHash = shared;
    second->fileHash = shared;
    EXPECT_EQ(FindChildByHashId(&files, shared), first);
    // Shares the high half with the stored hash, so a finder that compared only that half would
    // wrongly return a child.
    EXPECT_EQ(FindChildByHashId(&files, UINT128(1, 3)), nullptr);
    // A null parent is a permitted argument and finds nothing.
    EXPECT_EQ(FindChildByHashId(nullptr, shared), nullptr);

    CZnFtBaseStreamCacheGroup caches;
    auto* cache = static_cast<CZnFtBaseStreamCache*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &caches));
    cache->hashId = shared;
    EXPECT_EQ(FindChildByHashId(&caches, shared), cache);

    CZnFtBaseMessageGroup messages;
    auto* a = static_cast<CZnFtBaseMessage*>(
        CZnContainerObject::CreateChild(CZnFtBaseMessage::GetThisClass(), false, &messages));
    auto* b = static_cast<CZnFtBaseMessage*>(
        CZnContainerObject::CreateChild(CZnFtParamMessage::GetThisClass(), false, &messages));
    a->messageId = UINT128(0, 9);
    // The match is the second child and of a derived class, so the search must go past a and
    // accept subclasses of CZnFtBaseMessage.
    b->messageId = shared;
    EXPECT_EQ(messages.FindMessage(shared), b);
    EXPECT_EQ(messages.FindMessage(UINT128(0, 8)), nullptr);
}

TEST_F(FtObjectTree, DisplayTextsFollowTheChosenLanguage)
{
    // The built-in texts must be loaded first, because the last expectation falls back on one of
    // them.
    LoadBuiltInStringsOnce();
    ZnAppProfile& profile = GetAppProfile();
    {
        // The inner block releases the guard at its closing brace, before the text is looked up.
        const auto guard = profile.LockForWriting();
        profile.SetLocalizedString(10218, u"Angehalten");
    }
    // Fetched into a string of its own while the override is in force. It is compared only after
    // the override has been taken back, so the profile is restored before the expectations run.
    const std::u16string text = CZnFtBaseFile::GetStateDisplayText(FILE_STATE_STOPPED);
    {
        const auto guard = profile.LockForWriting();
        profile.SetLocalizedString(10218, u"");
    }
    EXPECT_EQ(text, u"Angehalten");
    EXPECT_EQ(CZnFtBaseFile::GetStateDisplayText(FILE_STATE_STOPPED), u"Stopped");
}

TEST(FtClassRegistry, EveryClassIsCreatableUnderItsBase)
{
    struct ClassCase {
        const ZnRuntimeClass* cls;
        const ZnRuntimeClass* base;
    };
    // Each row names the direct base, so a longer chain is checked link by link:
    // CZnFtFile_WmsLiveStream, CZnFtFile_LiveStream, CZnFtBaseFile.
    const ClassCase cases[] = {
        {CZnFtBaseFileGroup::GetThisClass(), CZnListedContainerObject::GetThisClass()},
        {CZnFtBaseFile::GetThisClass(), CZnCustomContainerObject::GetThisClass()},
        {CZnFtFile_LiveStream::GetThisClass(), CZnFtBaseFile::GetThisClass()},
        {CZnFtFile_WmsLiveStream::GetThisClass(), CZnFtFile_LiveStream::GetThisClass()},
        {CZnFtBaseServentGroupGroup::GetThisClass(), CZnCustomContainerObject::GetThisClass()},
        {CZnFtBaseServentGroup::GetThisClass(), CZnCustomContainerObject::GetThisClass()},
        {CZnFtServentGroup_Broadcast::GetThisClass(), CZnFtBaseServentGroup::GetThisClass()},
        {CZnFtServentGroup_MediaServer::GetThisClass(), CZnFtBaseServentGroup::GetThisClass()},
        {CZnFtServentGroup_Peer::GetThisClass(), CZnFtBaseServentGroup::GetThisClass()},
        {CZnFtBaseServent::GetThisClass(), CZnCustomContainerObject::GetThisClass()},
        {CZnFtServent_Broadcast::GetThisClass(), CZnFtBaseServent::GetThisClass()},
        {CZnFtServent_MediaServer::GetThisClass(), CZnFtBaseServent::GetThisClass()},
        {CZnFtServent_WindowsMediaServer::GetThisClass(), CZnFtServent_MediaServer::GetThisClass()},
        {CZnFtServent_Peer::GetThisClass(), CZnFtBaseServent::GetThisClass()},
        {CZnFtServent_ActivePeer::GetThisClass(), CZnFtServent_Peer::GetThisClass()},
        {CZnFtServent_PassivePeer::GetThisClass(), CZnFtServent_Peer::GetThisClass()},
        {CZnFtBaseMessageGroup::GetThisClass(), CZnCustomContainerObject::GetThisClass()},
        {CZnFtBaseMessage::GetThisClass(), CZnCustomObject::GetThisClass()},
        {CZnFtParamMessage::GetThisClass(), CZnFtBaseMessage::GetThisClass()},
        {CZnFtFileDetailObject::GetThisClass(), CZnListedContainerObjectWithParamMessage::GetThisClass()},
        {CZnFtServentDetailGroupObject::GetThisClass(), CZnListedContainerObjectWithParamMessage::GetThisClass()},
        {CZnFtConnectionRecoveryHelperObject::GetThisClass(), CZnCustomObject::GetThisClass()},
        {CZnRtmpHandshakeHelper::GetThisClass(), CZnCustomObject::GetThisClass()},
        {CZnRtmpChunkStreamHelper::GetThisClass(), CZnCustomObject::GetThisClass()},
    };
    for (const ClassCase& c : cases) {
        // All rows share the same expectations, so a failure needs the class name to be traceable.
        SCOPED_TRACE(c.cls->GetClassNameA());
        // Looks at the first base entry only, which therefore has to be the direct base.
        EXPECT_EQ(c.cls->GetBaseEntries()[0].baseClass, c.base);
        CZnObject* object = CreateObjectAs<CZnObject>(c.cls);
        // A null here ends the whole test and leaves the later rows unchecked, but the next line
        // dereferences the pointer.
        ASSERT_NE(object, nullptr);
        // Asked through a CZnObject pointer, this shows that the factory built the class itself
        // and not one of its bases.
        EXPECT_EQ(object->GetRuntimeClass(), c.cls);
        // The test owns what CreateObjectAs returned. Deleting it through the base pointer
        // requires CZnObject to have a virtual destructor.
        delete object;
    }
}

} // namespace
