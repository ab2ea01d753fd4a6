// The file's Kad sessions as the Kad thread sees them: what each session start
// posts (kept by a stand-in in the Kad cell), and what the reports and final
// notifies coming back do to the file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "TransceiverTestGlobal.h"
#include "core/ZnAppProfile.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactInfoList.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileSource.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnParamMessageWithFile.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "kad/ZnParamMessageWithFileGroup.h"
#include "kad/ZnParamMessageWithKeywordGroup.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace trx_test {

// Keeps every Kad session request that reaches the Kad cell.
class KadRequestRecorder : public CZnBaseModuleThread {
    // Goes with ZN_IMPLEMENT_DYNCREATE below. The fixture hands the runtime class, not an object,
    // to the global thread, which makes the module from it.
    ZN_DECLARE_RUNTIME_CLASS(KadRequestRecorder)

public:
    struct Request {
        uint32_t id = 0;
        std::unique_ptr<CZnParamMessage> body;
    };

    // Runs on the Kad cell's thread. It keeps thread messages (no window) whose id lies from the
    // detail search request to the detail store request, so it relies on the ids of the other
    // session requests lying in between. Other messages go on to the base class.
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        if (hwnd != 0 || message < platform::UINT(MSG_SEARCH_FILE_DETAIL_REQUEST) ||
            message > platform::UINT(MSG_STORE_FILE_DETAIL_REQUEST))
            return CZnBaseModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        // wParam is not a pointer but the key under which the sender has stored the message in the
        // object table. Take removes it there, so from here on the unique_ptr owns the body.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        std::lock_guard<std::mutex> lock(s_lock);
        s_requests.push_back({message, std::move(body)});
        s_arrived.notify_all();
        return true;
    }

    // The oldest request kept, waiting at most kWait; an empty one on time-out.
    static Request Next() {
        // The predicate lets a request that came before the wait count at once, and sends a
        // spurious wake-up back to waiting. After a time-out the Request has id 0 and no body,
        // which the ASSERTs in ExpectRouting report.
        std::unique_lock<std::mutex> lock(s_lock);
        if (!s_arrived.wait_for(lock, kWait, [] { return !s_requests.empty(); }))
            return {};
        Request request = std::move(s_requests.front());
        s_requests.pop_front();
        return request;
    }
    static size_t Pending() {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_requests.size();
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(s_lock);
        s_requests.clear();
    }

private:
    // Static because the tests have no pointer to the instance, which the global thread makes. The
    // lock guards the queue between the Kad cell's thread, which adds to it, and the test thread,
    // which takes from it.
    static inline std::mutex s_lock;
    static inline std::condition_variable s_arrived;
    static inline std::deque<Request> s_requests;
};

ZN_IMPLEMENT_DYNCREATE(KadRequestRecorder, CZnBaseModuleThread)

namespace {

// In seconds. The fixture's clock takes milliseconds, hence the factor 1000 there, while the times
// kept on a file are compared with kNow directly.
constexpr int64_t kNow = 1'800'000'000;

CZnVariant Number(uint32_t value) {
    CZnVariant v;
    v.SetUInt(value);
    return v;
}

ZnKadContactInfo Contact(uint64_t id, uint32_t age, uint32_t ttl) {
    ZnKadContactInfo info;
    info.contactId = UINT128(0, id);
    info.age = age;
    info.timeToLive = ttl;
    return info;
}

// A test calls the machine on its own thread. What the machine posts travels through the object
// table to KadRequestRecorder on the Kad cell's thread, and the test collects it with Next. The
// way back is shorter: the test stores a reply with Park and calls the machine's handler itself.
class KadSessions : public ::testing::Test {
protected:
    void SetUp() override {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // The classes have to be chosen before StartGlobal, which starts the modules from them.
        // Clearing them first leaves the recorder as the one module set, or none when WithKad says
        // no.
        global.ClearModuleClasses();
        if (WithKad())
            global.SetModuleClass(CZnGlobalModuleThread::kKadNet, KadRequestRecorder::GetThisClass());
        ASSERT_TRUE(StartGlobal());
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock lock = profile.LockForWriting();
        // The profile is shared by the whole process, so its network state and contact are saved
        // here and put back in TearDown. State 3 counts as connected. The local contact (id
        // 0x5e1f, age 40, life 9000) returns in the tests of source stores and source reports.
        savedState = profile.GetNetworkState();
        savedContact = profile.GetLocalContact();
        profile.SetNetworkState(3);
        profile.SetLocalContact(Contact(0x5e1f, 40, 9000));
    }
    void TearDown() override {
        // The global thread quits first, so that no late request reaches the static queue after it
        // has been cleared and turns up in the next test.
        QuitGlobal();
        KadRequestRecorder::Clear();
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock lock = profile.LockForWriting();
        profile.SetNetworkState(savedState);
        profile.SetLocalContact(savedContact);
    }
    virtual bool WithKad() const { return true; }

    CZnFtFile_WmsLiveStream* NewFile(const std::u16string& name) {
        auto* file = new CZnFtFile_WmsLiveStream;
        // The hash is made from the length of the name: "Idle" gives 4, "Searching" 9. Files that
        // a test must tell apart by hash therefore need names of different lengths.
        file->fileHash = UINT128(3, uint64_t(name.size()));
        file->fileName = name;
        file->ownerName = u"harbour.example";
        file->fileType = 1;
        file->state = FILE_STATE_RUNNING;
        // The file has been running for 1000 seconds, past the settling times of the session
        // checks. Tests of those times set stateTime again.
        file->stateTime = kNow - 1000;
        file->AddRef();
        machine.GetFiles().AddChild(file);
        // The object index serves as the cookie by which a reply finds its file. 0 means that
        // joining the machine's files gave it none, so one is allocated here.
        if (file->GetObjectIndex() == 0)
            file->AllocateObjectIndex();
        return file;
    }
    CZnKadFileAlias& Alias(CZnFtBaseFile* file) { return *CZnFileTransceiverThread::GetFileAlias(file); }

    // What the request of each start carries in common.
    static void ExpectRouting(const KadRequestRecorder::Request& request, uint32_t id, uint32_t finalNotify,
                              uint32_t flags, const CZnFtBaseFile* file) {
        ASSERT_EQ(request.id, id);
        ASSERT_TRUE(request.body);
        EXPECT_EQ(request.body->GetParamUInt(PARAM_SEARCH_FLAGS), flags);
        // Cookie and final notify id are the way back: the closing message comes under the id
        // given here, and OnKadSessionEndNotify finds the file by the index in its cookie.
        EXPECT_EQ(request.body->GetParamUInt(PARAM_COOKIE), file->GetObjectIndex());
        EXPECT_EQ(request.body->GetParamUInt(PARAM_FINAL_NOTIFY_ID), finalNotify);
        EXPECT_TRUE(request.body->HasParam(PARAM_REPLY_THREAD));
    }

    // Hands a message to the machine as the Kad thread's post would.
    platform::WPARAM Park(CZnParamMessage* message) {
        // Store keeps the message and gives the key that a handler expects in wParam. The handler
        // takes the message out again, so the tests do not delete what they have parked.
        return platform::WPARAM(GetMessageObjectTable().Store(message));
    }

    platform::ManualClock clock{1000, kNow * 1000};
    platform::ScopedClock scopedClock{clock};
    CZnFileTransceiverThread machine;
    int32_t savedState = 0;
    ZnKadContactInfo savedContact;
};

TEST_F(KadSessions, SearchesAskForTheChannelAndCountTheirSessions) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    file->currentRoundSources = 6;
    file->currentRoundStart = kNow - 60;

    EXPECT_NE(machine.StartKadSession_SearchFileDetail(file), 0);
    KadRequestRecorder::Request detail = KadRequestRecorder::Next();
    ExpectRouting(detail, MSG_SEARCH_FILE_DETAIL_REQUEST, MSG_SEARCH_FILE_DETAIL_RESPONSE, 0x462A, file);
    EXPECT_EQ(detail.body->GetParamUInt128(PARAM_FILE_HASH), file->fileHash);
    EXPECT_EQ(detail.body->GetParamString(PARAM_NAME), file->fileName);
    EXPECT_EQ(detail.body->GetParamString(PARAM_OWNER_NAME), file->ownerName);
    EXPECT_EQ(detail.body->GetParamUInt(PARAM_FILE_KIND), 1u);
    // Counted at the start of the session, before any reply has come. The session checks measure
    // their intervals from such a start.
    EXPECT_EQ(file->searchDetailStats.count, 1);
    EXPECT_EQ(file->searchDetailStats.lastTime, kNow);

    EXPECT_NE(machine.StartKadSession_SearchFileSource(file), 0);
    KadRequestRecorder::Request source = KadRequestRecorder::Next();
    ExpectRouting(source, MSG_SEARCH_FILE_SOURCE_REQUEST, MSG_SEARCH_FILE_SOURCE_RESPONSE, 0x462A, file);
    EXPECT_FALSE(source.body->HasParam(PARAM_FILE_KIND));
    // A source search closes the round of counting sources.
    EXPECT_EQ(file->previousRoundSources, 6);
    EXPECT_EQ(file->currentRoundSources, 0);
    EXPECT_EQ(file->previousRoundStart, kNow - 60);
    EXPECT_EQ(file->currentRoundStart, kNow);

    // Nothing has ended these two sessions, so both still count as running. A final notify lowers
    // the current count, which is why the tests of the checks compare the total to see whether a
    // session has started.
    EXPECT_EQ(file->currentSessionCounts[KAD_SESSION_SEARCH_DETAIL], 1);
    EXPECT_EQ(file->currentSessionCounts[KAD_SESSION_SEARCH_SOURCE], 1);
    EXPECT_EQ(file->totalSessionCounts[KAD_SESSION_SEARCH_SOURCE], 1);
}

TEST_F(KadSessions, AKeywordStoreNeedsALiveRegistrationAndIsOneSessionPerKeyword) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    file->genre = u"Jazz";
    // The fifth argument is the life in seconds. With 599 left the store is refused, and a refused
    // start leaves the statistics alone.
    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_REGISTERED, 1, 0, 0, 599, Number(4));
    EXPECT_EQ(machine.StartKadSession_StoreKeyword(file), 0); // registration about to expire
    EXPECT_EQ(file->storeKeywordStats.count, 0);

    // Of the four attributes two are sent. The registration has three days left and the audience
    // thirty; the quality has too little life, and the source URL stays out of keyword stores
    // although it has a day left.
    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_REGISTERED, 2, 0, 0, 86400 * 3, Number(4));
    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, 32, 0, 0, 86400 * 30, Number(12));
    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_QUALITY, 32, 0, 0, 100, Number(900)); // not live
    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_SOURCE_URL, 32, 0, 0, 86400, CZnVariant(u"mmsh://src/"));
    EXPECT_NE(machine.StartKadSession_StoreKeyword(file), 0);
    KadRequestRecorder::Request request = KadRequestRecorder::Next();
    ExpectRouting(request, MSG_STORE_KEYWORD_REQUEST, MSG_STORE_KEYWORD_RESPONSE, 0x4200, file);
    auto* stored = dynamic_cast<CZnParamMessageWithKeywordGroup*>(request.body.get());
    ASSERT_NE(stored, nullptr);
    std::set<std::u16string> texts;
    // One message carries the whole group. Every keyword has the id computed from its text and
    // holds an alias of the file in a group of its own. The `false` arguments look up without
    // creating, so a missing entry shows as null instead of being made by the test.
    for (CZnObject* child = stored->GetKeywordGroup().GetFirstChild(); child;
         child = stored->GetKeywordGroup().GetNextChild(child)) {
        auto* keyword = DynamicDownCast<CZnKadKeyword>(child);
        ASSERT_NE(keyword, nullptr);
        texts.insert(keyword->keywordText);
        UINT128 id;
        ComputeKeywordId(id, keyword->keywordText);
        EXPECT_EQ(keyword->keywordId, id);
        CZnKadFileAlias* alias = keyword->GetFileGroup(false)->FindOrCreateFileAliasOf(Alias(file), false);
        ASSERT_NE(alias, nullptr);
        EXPECT_NE(alias->GetSubAttribute(ZN_ALIAS_ATTR_REGISTERED, false), nullptr);
        const CZnKadFileSubAttribute* audience = alias->GetSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, false);
        ASSERT_NE(audience, nullptr);
        EXPECT_EQ(audience->timeToLive, 86400u); // capped for keyword stores
        EXPECT_EQ(alias->GetSubAttribute(ZN_ALIAS_ATTR_QUALITY, false), nullptr);
        EXPECT_EQ(alias->GetSubAttribute(ZN_ALIAS_ATTR_SOURCE_URL, false), nullptr);
    }
    EXPECT_EQ(texts, (std::set<std::u16string>{u"Harbour", u"Radio", u"Jazz"}));
    // The name gives "Harbour" and "Radio", the genre "Jazz": three sessions now run after one
    // message and one counted store. Their final notifies are counted down one by one.
    EXPECT_EQ(file->currentSessionCounts[KAD_SESSION_STORE_KEYWORD], 3);
    EXPECT_EQ(file->totalSessionCounts[KAD_SESSION_STORE_KEYWORD], 3);
    EXPECT_EQ(file->storeKeywordStats.count, 1);
}

TEST_F(KadSessions, ADetailStoreSendsTheAliasButNeverAHiddenSource) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    EXPECT_EQ(machine.StartKadSession_StoreFileDetail(file), 0); // no alias yet
    EXPECT_EQ(file->storeDetailStats.count, 0);

    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_GENRE, 32, 0, 3, 5000, CZnVariant(u"Jazz"));
    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_SOURCE_URL, 32, 0, 3, 5000, CZnVariant(u"mmsh://src/"));
    // hideSource is read at the start of the store, so the same alias goes out once with and once
    // without the URL. The second start succeeds while the first session still runs: holding back
    // is the work of the checks, not of the starts.
    for (int32_t hide : {0, 1}) {
        file->hideSource = hide;
        EXPECT_NE(machine.StartKadSession_StoreFileDetail(file), 0);
        KadRequestRecorder::Request request = KadRequestRecorder::Next();
        ExpectRouting(request, MSG_STORE_FILE_DETAIL_REQUEST, MSG_STORE_FILE_DETAIL_RESPONSE, 0x4200, file);
        auto* stored = dynamic_cast<CZnParamMessageWithFileGroup*>(request.body.get());
        ASSERT_NE(stored, nullptr);
        CZnKadFileAlias* alias = stored->GetFileGroup().FindOrCreateFileAliasOf(Alias(file), false);
        ASSERT_NE(alias, nullptr);
        EXPECT_EQ(alias->GetAttributeText(ZN_ALIAS_ATTR_GENRE, false), u"Jazz");
        EXPECT_EQ(alias->GetSubAttribute(ZN_ALIAS_ATTR_SOURCE_URL, false) != nullptr, hide == 0) << hide;
    }
    EXPECT_EQ(file->currentSessionCounts[KAD_SESSION_STORE_DETAIL], 2);
}

TEST_F(KadSessions, ASourceStoreNamesThisNodeAndEveryPeerItStreamsTo) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    auto* groups = static_cast<CZnFtBaseServentGroupGroup*>(
        CZnContainerObject::FindOrCreateChild(file, CZnFtBaseServentGroupGroup::GetThisClass()));
    auto* peers = static_cast<CZnFtServentGroup_Peer*>(
        CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_Peer::GetThisClass()));
    struct PeerCase {
        uint64_t id;
        int32_t state;
        int64_t streamingFor; // 0: not streaming yet
        int64_t contactTakenAgo;
        uint32_t recordAge;
    };
    // The announced age is the record's age plus the time since it was taken plus 60 s: 5 + 10 +
    // 60 = 75 for 0x71. The life is the streaming time kept between 480 and 7200 s: 100 becomes
    // 480, 9000 becomes 7200. The second record of 0x72 would be 500 + 20 + 60 = 580 s old, so the
    // younger one stays.
    const PeerCase cases[] = {
        {0x71, SERVENT_STATE_TRANSMIT_PROCESSING, 100, 10, 5},    // the store's floor at least
        {0x72, SERVENT_STATE_TRANSMIT_PROCESSING, 9000, 0, 0},    // 7200 s at most
        {0x73, SERVENT_STATE_TRANSMIT_PROCESSING, 0, 0, 0},       // not streaming
        {0x74, SERVENT_STATE_START_PROCESSING, 1000, 0, 0},       // not transmitting
        {0x72, SERVENT_STATE_TRANSMIT_PROCESSING, 1000, 20, 500}, // known, older record
    };
    for (const PeerCase& c : cases) {
        auto* peer = static_cast<CZnFtServent_Peer*>(
            CZnContainerObject::CreateChild(CZnFtServent_ActivePeer::GetThisClass(), false, peers));
        peer->state = c.state;
        peer->streamingStartTime = c.streamingFor ? kNow - c.streamingFor : 0;
        peer->contactTime = kNow - c.contactTakenAgo;
        auto* contact = static_cast<CZnKadContact*>(
            CZnContainerObject::CreateChild(CZnKadContact::GetThisClass(), false, peer));
        contact->SetContactInfo(Contact(c.id, c.recordAge, 100));
    }
    EXPECT_NE(machine.StartKadSession_StoreFileSource(file), 0);
    KadRequestRecorder::Request request = KadRequestRecorder::Next();
    ExpectRouting(request, MSG_STORE_FILE_SOURCE_REQUEST, MSG_STORE_FILE_SOURCE_RESPONSE, 0x4200, file);
    auto* stored = dynamic_cast<CZnParamMessageWithFileGroup*>(request.body.get());
    ASSERT_NE(stored, nullptr);
    CZnKadFile* kadFile = stored->GetFileGroup().FindOrCreateFile(file->fileHash, false);
    ASSERT_NE(kadFile, nullptr);
    struct Expected {
        uint64_t id;
        uint32_t age;
        uint32_t ttl;
    };
    // This node: its record's age (40) and life (9000) bounded by the 1000 s the file runs.
    const Expected expected[] = {{0x5e1f, 40, 1000}, {0x71, 75, 480}, {0x72, 60, 7200}};
    CZnKadFileSourceGroup* sources = kadFile->GetSourceGroup(false);
    ASSERT_NE(sources, nullptr);
    // This node, 0x71 and 0x72. The last is named once although two servents have it; 0x73 and
    // 0x74 are left out.
    ASSERT_EQ(sources->GetCount(), 3);
    for (const Expected& e : expected) {
        auto* source = DynamicDownCast<CZnKadContact>(sources->FindContact(UINT128(0, e.id)));
        ASSERT_NE(source, nullptr) << e.id;
        EXPECT_EQ(source->GetContactInfo().age, e.age) << e.id;
        EXPECT_EQ(source->GetContactInfo().timeToLive, e.ttl) << e.id;
    }
    EXPECT_EQ(file->currentSessionCounts[KAD_SESSION_STORE_SOURCE], 1);
}

// A young channel's record stays findable until the next store has landed: the
// storing node and the searcher each take 120 s off what is announced, and the
// next store comes 120 s later (600 s with 50 peers or more).
TEST_F(KadSessions, AYoungSourceOutlivesItsNextStoreInTheIndex) {
    struct Case {
        int32_t peers;
        uint32_t ttl;
    };
    // Forty seconds of running would give too short a life, so a floor applies: the interval to
    // the next store plus 360 s. That is 120 + 360 = 480 up to 49 peers and 600 + 360 = 960 from
    // 50 on. Of the 360 s, 240 cover the two deductions and 120 are left when the next store
    // comes.
    for (const Case c : {Case{0, 480}, Case{49, 480}, Case{50, 960}}) {
        CZnFtFile_WmsLiveStream* file = NewFile(u"Young Radio " + std::u16string(size_t(c.peers), u'x'));
        file->stateTime = kNow - 40;
        auto* groups = static_cast<CZnFtBaseServentGroupGroup*>(
            CZnContainerObject::FindOrCreateChild(file, CZnFtBaseServentGroupGroup::GetThisClass()));
        auto* peers = static_cast<CZnFtServentGroup_Peer*>(
            CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_Peer::GetThisClass()));
        for (int32_t i = 0; i < c.peers; ++i)
            CZnContainerObject::CreateChild(CZnFtServent_ActivePeer::GetThisClass(), false, peers);
        EXPECT_NE(machine.StartKadSession_StoreFileSource(file), 0);
        KadRequestRecorder::Request request = KadRequestRecorder::Next();
        auto* stored = dynamic_cast<CZnParamMessageWithFileGroup*>(request.body.get());
        ASSERT_NE(stored, nullptr);
        CZnKadFile* kadFile = stored->GetFileGroup().FindOrCreateFile(file->fileHash, false);
        ASSERT_NE(kadFile, nullptr);
        auto* own = DynamicDownCast<CZnKadContact>(kadFile->GetSourceGroup(false)->FindContact(UINT128(0, 0x5e1f)));
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->GetContactInfo().timeToLive, c.ttl) << c.peers;
        EXPECT_EQ(own->GetContactInfo().age, 40u) << c.peers;
    }
}

TEST_F(KadSessions, FinalNotifiesEndTheRunningSessionOfTheirKind) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    file->currentSessionCounts[KAD_SESSION_STORE_KEYWORD] = 2;
    file->currentSessionCounts[KAD_SESSION_STORE_DETAIL] = 3;
    struct Notify {
        uint32_t id;
        bool refused; // a refused request's notify has no end state
        int32_t kind;
        int32_t left;
    };
    // The two keyword sessions count down to 1 and 0, and the surplus notify leaves 0 instead of
    // going negative. A notify without PARAM_SEARCH_STATE stands for a request refused as a whole,
    // so it takes the detail stores from 3 to 0 in one step.
    const Notify notifies[] = {
        {MSG_STORE_KEYWORD_RESPONSE, false, KAD_SESSION_STORE_KEYWORD, 1},
        {MSG_STORE_KEYWORD_RESPONSE, false, KAD_SESSION_STORE_KEYWORD, 0},
        {MSG_STORE_KEYWORD_RESPONSE, false, KAD_SESSION_STORE_KEYWORD, 0}, // one too many
        {MSG_SEARCH_FILE_SOURCE_RESPONSE, false, KAD_SESSION_SEARCH_SOURCE, 0},
        {MSG_STORE_FILE_DETAIL_RESPONSE, true, KAD_SESSION_STORE_DETAIL, 0}, // ends all three
    };
    for (const Notify& n : notifies) {
        auto* notify = new CZnParamMessage;
        notify->SetParamUInt(PARAM_COOKIE, file->GetObjectIndex());
        if (!n.refused)
            notify->SetParamUInt(PARAM_SEARCH_STATE, 10);
        machine.OnKadSessionEndNotify(n.id, Park(notify));
        EXPECT_EQ(file->currentSessionCounts[n.kind], n.left) << n.id;
    }
    // No expectation follows: the handler has to find no file for this cookie and simply return.
    auto* stray = new CZnParamMessage; // a file that is gone
    stray->SetParamUInt(PARAM_COOKIE, file->GetObjectIndex() + 1000);
    machine.OnKadSessionEndNotify(MSG_STORE_KEYWORD_RESPONSE, Park(stray));
}

TEST_F(KadSessions, DetailReportsOfTheChannelAreMergedAndCounted) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    struct Case {
        const char16_t* owner;
        bool merged;
    };
    // The reports differ in the owner alone; hash, type and name are the channel's in both. So the
    // owner helps decide whether a result belongs to the channel. The stranger comes first, while
    // the alias has no audience yet, because afterwards a wrong merge could not be told from the
    // right one.
    for (const Case& c : {Case{u"other.example", false}, Case{u"harbour.example", true}}) {
        auto* report = new CZnParamMessageWithFileAlias;
        report->SetParamUInt(PARAM_COOKIE, file->GetObjectIndex());
        CZnKadFileAlias& found = report->GetFileAlias();
        found.fileHash = file->fileHash;
        found.fileType = 1;
        found.fileName = file->fileName;
        found.ownerName = c.owner;
        found.AddSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, 1, 0, 10, 3600, Number(40));
        machine.OnReportSearchFileDetailResultRequest(Park(report));
        EXPECT_EQ(Alias(file).GetSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, false) != nullptr, c.merged);
        EXPECT_EQ(file->detailResults, c.merged ? 1 : 0);
        EXPECT_EQ(file->searchDetailResults, c.merged ? 1 : 0);
    }
    EXPECT_EQ(file->lastDetailResultTime, kNow);
}

TEST_F(KadSessions, SourceReportsRaiseTheRoundAndOfferEveryPeerButThisNode) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    file->currentRoundSources = 4;
    // This report can stay on the stack, as it is just read by the static CollectPeerSources.
    // Those for the handler are made with new, since they pass through the object table and change
    // owner.
    CZnParamMessageWithFile report;
    CZnKadFile& found = report.GetFile();
    found.fileHash = file->fileHash;
    found.sourceCount = 9;
    // 0x5e1f is the local contact set in SetUp. It is skipped, and the other two keep their order.
    for (uint64_t id : {0x11, 0x5e1f, 0x12})
        found.AddFileSource(Contact(id, 0, 3600));
    ZnKadContactInfoList peers;
    EXPECT_EQ(CZnFileTransceiverThread::CollectPeerSources(found, peers), 2);
    ASSERT_EQ(peers.GetCount(), 2);
    EXPECT_EQ(peers.GetHead()->value.contactId, UINT128(0, 0x11));
    EXPECT_EQ(peers.GetTail()->value.contactId, UINT128(0, 0x12));

    auto* posted = new CZnParamMessageWithFile;
    posted->SetParamUInt(PARAM_COOKIE, file->GetObjectIndex());
    posted->GetFile().fileHash = file->fileHash;
    posted->GetFile().sourceCount = 9;
    posted->GetFile().AddFileSource(Contact(0x11, 0, 3600));
    machine.OnReportSearchFileSourceResultRequest(Park(posted));
    // The round takes the reported source count, 9 in place of 4, and not the number of contacts
    // listed, which is 1.
    EXPECT_EQ(file->currentRoundSources, 9);

    // The cookie is right but the hash is not. The file the cookie leads to must also have the
    // reported hash, or the round would show 50.
    auto* other = new CZnParamMessageWithFile; // another channel's sources change nothing
    other->SetParamUInt(PARAM_COOKIE, file->GetObjectIndex());
    other->GetFile().fileHash = UINT128(99, 99);
    other->GetFile().sourceCount = 50;
    other->GetFile().AddFileSource(Contact(0x11, 0, 3600));
    machine.OnReportSearchFileSourceResultRequest(Park(other));
    EXPECT_EQ(file->currentRoundSources, 9);
}

TEST_F(KadSessions, ARefreshSearchesDetailsOnlyOfIdleFilesNotSearchedInTheLastMinute) {
    CZnFtFile_WmsLiveStream* idle = NewFile(u"Idle");
    CZnFtFile_WmsLiveStream* running = NewFile(u"Searching");
    CZnFtFile_WmsLiveStream* recent = NewFile(u"Recent!");
    running->currentSessionCounts[KAD_SESSION_SEARCH_DETAIL] = 1;
    // Last searched 59 s ago, one second inside the minute, with one search counted.
    recent->searchDetailStats = {kNow - 59, 1};
    auto* request = new CZnParamMessageWithArray;
    for (CZnFtBaseFile* file : {static_cast<CZnFtBaseFile*>(idle), static_cast<CZnFtBaseFile*>(running),
                                static_cast<CZnFtBaseFile*>(recent)})
        request->GetArray().Add(int32_t(file->GetObjectIndex()));
    request->GetArray().Add(123456); // no such file
    machine.OnRefreshFileDetailRequest(Park(request));
    KadRequestRecorder::Request only = KadRequestRecorder::Next();
    ExpectRouting(only, MSG_SEARCH_FILE_DETAIL_REQUEST, MSG_SEARCH_FILE_DETAIL_RESPONSE, 0x462A, idle);
    EXPECT_EQ(running->searchDetailStats.count, 0);
    EXPECT_EQ(recent->searchDetailStats.count, 1);

    {
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock lock = profile.LockForWriting();
        profile.SetNetworkState(1); // not connected: nothing is searched
    }
    EXPECT_FALSE(CZnFileTransceiverThread::IsKadNetworkReady());
    // 59 + 61 = 120 s have now passed since this file's last search, so the interval no longer
    // holds it back; the network state alone keeps the count at 1.
    clock.Advance(61'000);
    auto* again = new CZnParamMessageWithArray;
    again->GetArray().Add(int32_t(recent->GetObjectIndex()));
    machine.OnRefreshFileDetailRequest(Park(again));
    EXPECT_EQ(recent->searchDetailStats.count, 1);
}

// The Kad session checks of the live-stream tick, each run alone on one file.
class KadSessionChecks : public KadSessions {
protected:
    using Check = int32_t (CZnFileTransceiverThread::*)(CZnFtFile_LiveStream*);

    // Runs the check, and ends at once any session it started (as its final
    // notify would); whether one was started.
    bool Started(Check check, CZnFtFile_LiveStream* file, int32_t kind) {
        // Compares the total count, which ending a session leaves alone. If one started, its
        // request is taken from the queue so that the next look does not find it in place of its
        // own. The running count then goes back to 0, or the check would hold back the following
        // start whatever the clock says.
        const int32_t before = file->totalSessionCounts[kind];
        (machine.*check)(file);
        const bool started = file->totalSessionCounts[kind] != before;
        if (started) {
            EXPECT_EQ(KadRequestRecorder::Next().body != nullptr, true);
            file->currentSessionCounts[kind] = 0;
        }
        return started;
    }
    // The peers are bare, without a state or a contact, which is enough where just their number
    // matters. A second call for the same file adds to the same group.
    void AddPeers(CZnFtBaseFile* file, int32_t count) {
        auto* groups = static_cast<CZnFtBaseServentGroupGroup*>(
            CZnContainerObject::FindOrCreateChild(file, CZnFtBaseServentGroupGroup::GetThisClass()));
        auto* peers = static_cast<CZnFtServentGroup_Peer*>(
            CZnContainerObject::FindOrCreateChild(groups, CZnFtServentGroup_Peer::GetThisClass()));
        for (int32_t i = 0; i < count; ++i)
            CZnContainerObject::CreateChild(CZnFtServent_ActivePeer::GetThisClass(), false, peers);
    }
};

TEST_F(KadSessionChecks, DetailSearchesComeEveryMinuteThenEveryQuarterHourWithoutRegistration) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    const Check check = &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_SearchFileDetail;
    // Seconds waited before each look, and whether a search starts then.
    const std::pair<uint32_t, bool> steps[] = {{0, true},  {59, false}, {1, true},   {60, true},    {60, true},
                                               {60, true}, {60, false}, {839, false}, {1, true}};
    // In seconds since the first search: 0, 60, 120, 180 and 240 start one, 59 does not. After
    // these five the wait is 900 s, so 300 and 1139 find nothing due and 1140 starts the sixth.
    for (const auto& [wait, starts] : steps) {
        clock.Advance(wait * 1000);
        EXPECT_EQ(Started(check, file, KAD_SESSION_SEARCH_DETAIL), starts) << file->searchDetailStats.count;
    }
    EXPECT_EQ(file->searchDetailStats.count, 6);

    // A running search holds the next one back, whatever the time.
    file->currentSessionCounts[KAD_SESSION_SEARCH_DETAIL] = 1;
    // An hour is longer than both intervals, so it is the running count alone that prevents a
    // start.
    clock.Advance(3600 * 1000);
    EXPECT_FALSE(Started(check, file, KAD_SESSION_SEARCH_DETAIL));
}

TEST_F(KadSessionChecks, SourceSearchesThinOutWithPeersAndStopAtTwoHundred) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    const Check check = &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_SearchFileSource;
    // The first search has no earlier one to measure from and runs even with 200 peers; after it,
    // not even a whole day brings a second. With the 60 peers of the other file the interval is
    // 600 s.
    AddPeers(file, 200);
    EXPECT_TRUE(Started(check, file, KAD_SESSION_SEARCH_SOURCE)); // the first one runs
    clock.Advance(86400 * 1000);
    EXPECT_FALSE(Started(check, file, KAD_SESSION_SEARCH_SOURCE));

    CZnFtFile_WmsLiveStream* fewer = NewFile(u"Fewer peers");
    AddPeers(fewer, 60);
    EXPECT_TRUE(Started(check, fewer, KAD_SESSION_SEARCH_SOURCE));
    clock.Advance(599 * 1000);
    EXPECT_FALSE(Started(check, fewer, KAD_SESSION_SEARCH_SOURCE));
    clock.Advance(1000);
    EXPECT_TRUE(Started(check, fewer, KAD_SESSION_SEARCH_SOURCE));
}

// A watcher with no peer and no candidate left (its only contact refused it, or
// all of them went) searches sources again after 15 s, not after the minute.
TEST_F(KadSessionChecks, SourceSearchComesBackSoonForAWatcherCutOffFromTheSwarm) {
    const Check check = &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_SearchFileSource;
    struct Case {
        const char* what;
        int32_t peers;
        bool candidate;
        bool owned;
        bool againAfter15;
    };
    // The looks come 0, 14, 15 and 60 s after a file's first search. The watcher cut off starts at
    // 0, 15 and 60, the last being 45 s after its second search; the others start at 0 and 60. One
    // candidate, one peer or being the owner is each enough to stay with the minute.
    const Case cases[] = {
        {"cut off", 0, false, false, true},
        {"a candidate to try", 0, true, false, false},
        {"one peer", 1, false, false, false},
        {"the publisher alone", 0, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each row, since the clock runs on from row to row and the intervals count
        // from a file's own last search.
        CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
        file->isOwned = c.owned ? 1 : 0;
        AddPeers(file, c.peers);
        if (c.candidate) {
            ZnKadContactInfo contact;
            contact.contactId = UINT128(0x5EED, 1);
            contact.timeToLive = 600;
            ASSERT_TRUE(machine.AddCandidateContact(file, contact));
        }
        EXPECT_TRUE(Started(check, file, KAD_SESSION_SEARCH_SOURCE));
        clock.Advance(14 * 1000);
        EXPECT_FALSE(Started(check, file, KAD_SESSION_SEARCH_SOURCE));
        clock.Advance(1000);
        EXPECT_EQ(Started(check, file, KAD_SESSION_SEARCH_SOURCE), c.againAfter15);
        clock.Advance(45 * 1000);
        EXPECT_TRUE(Started(check, file, KAD_SESSION_SEARCH_SOURCE));
    }
}

TEST_F(KadSessionChecks, KeywordsAreStoredOnlyForAllowedRegistrationsOfSettledChannels) {
    const Check check = &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_StoreKeyword;
    struct Case {
        uint32_t registered;
        int64_t runningFor;
        bool starts;
    };
    // Two conditions meet here. The registered value must lie in the allowed range, where 4 and 16
    // pass and 3 and 17 do not, and the channel must have run for 70 s: with the allowed value 4,
    // 69 s is still too early.
    const Case cases[] = {{3, 1000, false}, {4, 69, false}, {4, 70, true}, {16, 1000, true}, {17, 1000, false}};
    for (const Case& c : cases) {
        CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
        file->stateTime = kNow - c.runningFor;
        Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_REGISTERED, 1, 0, 0, 86400, Number(c.registered));
        // Judges the registered value alone, so it is also true for the row at 69 s, in which no
        // store starts.
        EXPECT_EQ(CZnFileTransceiverThread::IsKeywordStoreAllowed(file), c.registered != 3 && c.registered != 17);
        EXPECT_EQ(Started(check, file, KAD_SESSION_STORE_KEYWORD), c.starts) << c.registered << " " << c.runningFor;
    }
}

TEST_F(KadSessionChecks, SourcesAreStoredOnceTheChannelHasRunHalfAMinuteWithAnAlias) {
    const Check check = &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_StoreFileSource;
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    // Started 29 s before kNow, so the second added below makes exactly 30. After the first store
    // 120 s have to pass: 119 is too soon, 120 is enough.
    file->stateTime = kNow - 29;
    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_GENRE, 32, 0, 0, 86400, CZnVariant(u"Jazz"));
    EXPECT_FALSE(Started(check, file, KAD_SESSION_STORE_SOURCE));
    clock.Advance(1000);
    EXPECT_TRUE(Started(check, file, KAD_SESSION_STORE_SOURCE));
    clock.Advance(119 * 1000);
    EXPECT_FALSE(Started(check, file, KAD_SESSION_STORE_SOURCE));
    clock.Advance(1000);
    EXPECT_TRUE(Started(check, file, KAD_SESSION_STORE_SOURCE));

    // This file has run for 1000 s, so it is the alias without attributes that holds the store
    // back.
    CZnFtFile_WmsLiveStream* bare = NewFile(u"No alias values");
    EXPECT_FALSE(Started(check, bare, KAD_SESSION_STORE_SOURCE));
}

TEST_F(KadSessionChecks, DetailStoresKeepTheAliasUpToDateOnEveryTickOnceSettled) {
    const Check check = &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_StoreFileDetail;
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    file->isOwned = 1;
    file->genre = u"Jazz";
    // One second short of the 60 s a detail store waits for. The second added below completes
    // them, and from then on the stores are 120 s apart.
    file->stateTime = kNow - 59;
    // Not alive: the owner's values wait, and a first look comes too early anyway.
    EXPECT_FALSE(Started(check, file, KAD_SESSION_STORE_DETAIL));
    EXPECT_FALSE(Alias(file).HasAttributes());
    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, 32, 0, 4000, 86400, Number(5));
    clock.Advance(1000);
    EXPECT_TRUE(Started(check, file, KAD_SESSION_STORE_DETAIL));
    // The idle stream's audience was brought down before the store.
    EXPECT_EQ(Alias(file).FindSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, 32)->value.GetUInt(), 1u);
    clock.Advance(119 * 1000);
    EXPECT_FALSE(Started(check, file, KAD_SESSION_STORE_DETAIL));
    clock.Advance(1000);
    EXPECT_TRUE(Started(check, file, KAD_SESSION_STORE_DETAIL));

    // This goes through the common check and not through that of a single kind: it gives 0 for a
    // stopped file, although the same file was storing a moment ago.
    file->state = FILE_STATE_STOPPED;
    EXPECT_EQ(machine.RunLiveStream_CheckStartKadSession(file), 0);
}

// A channel published while few nodes were online has its keys stored at the nodes
// nearest to them then; once the network has doubled (one network state) its
// keywords, details and source are stored again at once, not only after their
// intervals, so that lookups that ask the newcomers nearest to the keys find them.
TEST_F(KadSessionChecks, StoresAreMadeAgainOnceTheNetworkHasDoubled) {
    // The lock ends with the lambda, so it is no longer held when the check that follows looks at
    // the network state.
    const auto setNetworkState = [](int32_t state) {
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock lock = profile.LockForWriting();
        profile.SetNetworkState(state);
    };
    struct Case {
        const char* what;
        Check check;
        int32_t kind;
    };
    const Case cases[] = {
        {"keywords", &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_StoreKeyword,
         KAD_SESSION_STORE_KEYWORD},
        {"details", &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_StoreFileDetail,
         KAD_SESSION_STORE_DETAIL},
        {"source", &CZnFileTransceiverThread::RunLiveStream_CheckStartKadSession_StoreFileSource,
         KAD_SESSION_STORE_SOURCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setNetworkState(2);
        CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
        file->isOwned = 1;
        file->stateTime = kNow - 1000;
        // The value 4 is an allowed registration, which the keyword row needs. The alias also has
        // to hold something for the source row, as a file without attributes stores no source.
        Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_REGISTERED, 1, 0, 0, 86400, Number(4));
        Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, 32, 0, 4000, 86400, Number(5));
        EXPECT_TRUE(Started(c.check, file, c.kind));
        // Network state, and whether a store starts then (a second later each time).
        const std::pair<int32_t, bool> steps[] = {{2, false}, {3, true}, {3, false}, {2, false},
                                                  {3, false}, {5, true}, {5, false}, {6, true}};
        // What counts is the network state at the last store, not the state seen last. 3 is above
        // 2 and stores; falling to 2 and coming back to 3 does not, as the last store was made in
        // 3. The jump from 3 to 5 gives one store, 6 another. Eight steps of one second are far
        // too few for an interval to run out.
        for (const auto& [state, starts] : steps) {
            setNetworkState(state);
            clock.Advance(1000);
            EXPECT_EQ(Started(c.check, file, c.kind), starts) << "network state " << state;
        }
        // A store still running holds the next one back however much the network grew.
        file->currentSessionCounts[c.kind] = 1;
        setNetworkState(11);
        clock.Advance(1000);
        EXPECT_FALSE(Started(c.check, file, c.kind));
    }
}

class KadSessionsWithoutKad : public KadSessions {
protected:
    bool WithKad() const override { return false; }
};

TEST_F(KadSessionsWithoutKad, NothingIsSentOrCountedWithoutAKadModule) {
    CZnFtFile_WmsLiveStream* file = NewFile(u"Harbour Radio");
    // With an allowed registration that has a day to live and a name to split into keywords, the
    // keyword store has something to send; what it lacks is a receiver.
    Alias(file).AddSubAttribute(ZN_ALIAS_ATTR_REGISTERED, 2, 0, 0, 86400, Number(4));
    EXPECT_EQ(machine.StartKadSession_SearchFileDetail(file), 0);
    EXPECT_EQ(machine.StartKadSession_SearchFileSource(file), 0);
    EXPECT_EQ(machine.StartKadSession_StoreKeyword(file), 0);
    EXPECT_EQ(machine.StartKadSession_StoreFileDetail(file), 0);
    EXPECT_EQ(machine.StartKadSession_StoreFileSource(file), 0);
    // A start counts nothing if its request reaches no module. Otherwise the running count would
    // stay up with no final notify to bring it down, and the checks would hold back later sessions
    // of that kind.
    for (int32_t kind = 0; kind < KAD_SESSION_KIND_COUNT; ++kind) {
        EXPECT_EQ(file->currentSessionCounts[kind], 0);
        EXPECT_EQ(file->totalSessionCounts[kind], 0);
    }
    EXPECT_EQ(file->searchDetailStats.count + file->searchSourceStats.count + file->storeKeywordStats.count +
                  file->storeDetailStats.count + file->storeSourceStats.count,
              0);
}

} // namespace
} // namespace trx_test
