/*
 * Drives a running file transceiver thread through its message interface and checks what it
 * answers, which files it lists and what it leaves on disk. A test opens or publishes a file,
 * takes the file number from the answer or from the list, and addresses later requests by that
 * number. State that changes behind an answer is polled with WaitForFiles, while a ListFiles round
 * trip serves as proof that earlier requests have been worked off. One group of tests gets a
 * started transceiver from its set-up; the store tests start and stop it themselves, because they
 * prepare or inspect the store around each run. The last test runs with a fake Kad module beside
 * the transceiver.
 */
#include "transceiver/ZnFileTransceiverThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <filesystem>

#include "TransceiverTestHarness.h"
#include "core/ZnAppProfile.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnCustomContainerObject.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnSecondsSince2000.h"
#include "core/ZnStoredFileReport.h"
#include "core/ZnTextId.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnFakeCommPool.h"
#include "transceiver/ZnChannelLink.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtFileDetailObject.h"
#include "transceiver/ZnFtFileStore.h"
#include "kad/ZnParamMessageWithDetail.h"
#include "transceiver/ZnParamMessageWithDetailObject.h"
#include "kad/ZnParamMessageWithStringArray.h"

namespace trx_test {
namespace {

// Two different hashes, so that files opened under them count as two files; opening the same hash
// twice is answered with "already exists".
const UINT128 kHashA(0x1111, 0xAAAA);
const UINT128 kHashB(0x2222, 0xBBBB);

// Request helpers over the running transceiver.
class RequestsFixture : public TransceiverFixture {
protected:
    // Sends the request, waits for the given answer and reduces it to its result code. A missing
    // answer becomes 0xFFFFFFFF, so it can't pass for the 0 that the restart test expects of a
    // successful request.
    uint32_t Result(uint32_t message, CZnParamMessage* body, uint32_t answer) {
        std::unique_ptr<CZnParamMessage> got = Ask(message, body, answer);
        return got ? got->GetParamUInt(PARAM_RESULT_CODE) : 0xFFFFFFFFu;
    }

    // Opens a file and returns its object index.
    uint32_t Open(const UINT128& hash, const std::u16string& name) {
        // The result code is not looked at here: a missing answer gives 0, and tests that depend
        // on the file check for a non-zero number or look the file up afterwards.
        std::unique_ptr<CZnParamMessage> got = Ask(MSG_OPEN_FILE_REQUEST, OpenRequest(hash, name, u"Owner"),
                                                   MSG_OPEN_FILE_RESPONSE);
        return got ? got->GetParamUInt(PARAM_FILE_NUMBER) : 0;
    }

    // Builds a new message on every call, because a request body is handed over when it is sent:
    // no test deletes one or sends the same one twice.
    CZnParamMessage* ByIndex(uint32_t index) {
        auto* request = new CZnParamMessage;
        request->SetParamUInt(PARAM_FILE_NUMBER, index);
        return request;
    }

    // Compares the state of one file in a list snapshot. It stops at the first entry with that
    // number, since a file is listed under its own number.
    static bool StateIs(const std::vector<CZnParamMessage>& files, uint32_t index, int32_t state) {
        for (const CZnParamMessage& file : files)
            if (file.GetParamUInt(PARAM_FILE_NUMBER) == index)
                return file.GetParamUInt(PARAM_FILE_STATE) == uint32_t(state);
        // A file that isn't listed counts as "not in that state", so a wait on this goes on
        // polling until the file shows up. False therefore doesn't prove that the file exists in
        // another state.
        return false;
    }
};

// For tests that need no preparation on disk: the transceiver is already running when the test
// body begins. Tests that must write a store or settings first derive from RequestsFixture instead
// and call Start themselves.
class ZnFileTransceiverThreadTest : public RequestsFixture {
protected:
    void SetUp() override {
        RequestsFixture::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test sends requests
        // to a thread that did not start.
        ASSERT_TRUE(Start());
    }
};

TEST_F(ZnFileTransceiverThreadTest, RegistersItsFourAcceptPoliciesInOrder) {
    ListFiles(); // the policies went out before the first request was served
    // The pool records them on its own thread: wait (bounded) until it has all four.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Ends at four requests or at the deadline, whichever comes first. Running out of time is not
    // reported here but by the size check below, which then shows how many did arrive.
    while (pool->GetReceived(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST).size() < 4 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<ZnAcceptPolicy> policies;
    // Decodes each recorded body back into a policy, in the order in which the pool received them;
    // the table below depends on that order.
    for (const auto& received : pool->GetReceived(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST)) {
        ZnAcceptPolicy policy;
        ASSERT_TRUE(ReadRegisterAcceptPolicyRequest(received.body, policy));
        EXPECT_EQ(policy.masterThread, transceiver->GetThreadId());
        EXPECT_EQ(policy.serviceName, u"");
        policies.push_back(policy);
    }
    // Has to be fatal: the loop below indexes entries 0 to 3. It also catches a fifth policy,
    // which the wait above would let through.
    ASSERT_EQ(policies.size(), 4u);
    // Each row holds transport, service and accept flag. The two TCP rows at the end differ from
    // the second one just in service and flag, so all three columns are needed to tell the
    // policies apart.
    const int32_t expected[4][3] = {{ZN_POLICY_TRANSPORT_UDP_STREAM, 2, 1},
                                    {ZN_POLICY_TRANSPORT_TCP, 2, 1},
                                    {ZN_POLICY_TRANSPORT_TCP, 4, 4},
                                    {ZN_POLICY_TRANSPORT_TCP, 5, 6}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(policies[i].transport, expected[i][0]) << i;
        EXPECT_EQ(policies[i].service, expected[i][1]) << i;
        EXPECT_EQ(policies[i].acceptFlag, expected[i][2]) << i;
    }
}

TEST_F(ZnFileTransceiverThreadTest, PublishAndOpenKeepOneFilePerHashAndAnswerEveryKind) {
    // The bodies that differ from the helpers' defaults in one parameter are built ahead, because
    // the table below can hold just finished messages.
    CZnParamMessage* otherKind = PublishRequest(u"mms://media.example/other", u"Other");
    otherKind->SetParamUInt(PARAM_FILE_KIND, 2);
    CZnParamMessage* sameHash = PublishRequest(u"mms://media.example/third", u"Third");
    sameHash->SetParamUInt128(PARAM_FILE_HASH, kHashB);
    CZnParamMessage* openOtherKind = OpenRequest(UINT128(9, 9), u"Nine", u"Owner");
    openOtherKind->SetParamUInt(PARAM_FILE_KIND, 3);
    struct Case {
        const char* name;
        uint32_t request;
        CZnParamMessage* body;
        uint32_t answer;
        uint32_t result;
    };
    // The rows run in order against the same transceiver and build on each other: "open again"
    // needs the file from "open", and "publish of an opened hash" collides with that same file
    // although its source address is new.
    const Case cases[] = {
        {"publish", MSG_PUBLISH_FILE_REQUEST, PublishRequest(u"mms://media.example/live", u"Live"),
         MSG_PUBLISH_FILE_RESPONSE, FT_RESULT_OK},
        {"same source in other case", MSG_PUBLISH_FILE_REQUEST, PublishRequest(u"MMS://Media.Example/LIVE", u"Copy"),
         MSG_PUBLISH_FILE_RESPONSE, FT_RESULT_ALREADY_EXISTS},
        {"publish of another kind", MSG_PUBLISH_FILE_REQUEST, otherKind, MSG_PUBLISH_FILE_RESPONSE,
         FT_RESULT_NOT_HANDLED},
        {"open", MSG_OPEN_FILE_REQUEST, OpenRequest(kHashB, u"Opened", u"Owner"), MSG_OPEN_FILE_RESPONSE,
         FT_RESULT_OK},
        {"open again", MSG_OPEN_FILE_REQUEST, OpenRequest(kHashB, u"Opened", u"Owner"), MSG_OPEN_FILE_RESPONSE,
         FT_RESULT_ALREADY_EXISTS},
        {"publish of an opened hash", MSG_PUBLISH_FILE_REQUEST, sameHash, MSG_PUBLISH_FILE_RESPONSE,
         FT_RESULT_ALREADY_EXISTS},
        {"open of another kind", MSG_OPEN_FILE_REQUEST, openOtherKind, MSG_OPEN_FILE_RESPONSE, FT_RESULT_NOT_HANDLED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Result(c.request, c.body, c.answer), c.result) << c.name;

    const std::vector<CZnParamMessage> files = ListFiles();
    // Seven requests leave two files: the first publish and the first open were accepted, and the
    // other five must not have added anything.
    ASSERT_EQ(files.size(), 2u);
    // These pointers lead into the list above, so the list has to stay alive and unchanged for as
    // long as they are used.
    const CZnParamMessage* live = FindByName(files, u"Live");
    const CZnParamMessage* opened = FindByName(files, u"Opened");
    ASSERT_TRUE(live && opened);
    // A published file gets its hash from its source address: the address with the prefix "wms:"
    // goes through the same function that is called here. The file opened above brought its hash
    // along in the request instead.
    UINT128 expectedHash;
    ComputePrefixedStringId(expectedHash, u"wms:", u"mms://media.example/live");
    EXPECT_EQ(live->GetParamUInt128(PARAM_FILE_HASH), expectedHash);
    EXPECT_EQ(live->GetParamString(PARAM_SOURCE_URL), u"mms://media.example/live");
    EXPECT_EQ(live->GetParamUInt(PARAM_OWNED), 1u);
    EXPECT_EQ(opened->GetParamString(PARAM_SOURCE_URL), u""); // another node's source stays private
    EXPECT_EQ(opened->GetParamUInt(PARAM_OWNED), 0u);
    EXPECT_TRUE(IsChannelLink(opened->GetParamString(PARAM_PUBLISH_URL)));
    // Whether published or opened, a file starts out in the same way: stopped, on standby and
    // without a stream.
    for (const CZnParamMessage* file : {live, opened}) {
        EXPECT_EQ(file->GetParamUInt(PARAM_FILE_STATE), uint32_t(FILE_STATE_STOPPED));
        EXPECT_EQ(file->GetParamUInt(PARAM_FILE_COMMAND), uint32_t(FILE_COMMAND_STANDBY));
        EXPECT_EQ(file->GetParamUInt(PARAM_FILE_INFO_VERSION), 2u);
        EXPECT_EQ(file->GetParamUInt(PARAM_STREAM_ALIVE), 0u);
        EXPECT_FALSE(file->HasParam(PARAM_BUFFER_MAP)); // no stream yet
    }
    // Both files were made by the same transceiver, and their local numbers must still differ.
    EXPECT_NE(live->GetParamUInt(PARAM_LOCAL_ID), opened->GetParamUInt(PARAM_LOCAL_ID));
}

TEST_F(ZnFileTransceiverThreadTest, StartStopAndDeleteFollowTheCommandRules) {
    const uint32_t index = Open(kHashA, u"Channel");
    ASSERT_NE(index, 0u);
    // The OK answers the command; the change of state is waited for separately. Without the wait
    // below, the second start could meet a file that is not running yet and the expected refusal
    // would not be certain.
    EXPECT_EQ(Result(MSG_START_FILE_REQUEST, ByIndex(index), MSG_START_FILE_RESPONSE), FT_RESULT_OK);
    ASSERT_TRUE(WaitForFiles([&](const std::vector<CZnParamMessage>& files) { return StateIs(files, index, FILE_STATE_RUNNING); }));
    // A running file cannot start again, and its stop and delete still work.
    EXPECT_EQ(Result(MSG_START_FILE_REQUEST, ByIndex(index), MSG_START_FILE_RESPONSE), FT_RESULT_NOT_ALLOWED);
    EXPECT_EQ(Result(MSG_STOP_FILE_REQUEST, ByIndex(index), MSG_STOP_FILE_RESPONSE), FT_RESULT_OK);
    // Waits for the stop to take effect, so that the second stop surely meets a stopped file and
    // is refused.
    ASSERT_TRUE(WaitForFiles([&](const std::vector<CZnParamMessage>& files) { return StateIs(files, index, FILE_STATE_STOPPED); }));
    EXPECT_EQ(Result(MSG_STOP_FILE_REQUEST, ByIndex(index), MSG_STOP_FILE_RESPONSE), FT_RESULT_NOT_ALLOWED);
    EXPECT_EQ(Result(MSG_DELETE_FILE_REQUEST, ByIndex(index), MSG_DELETE_FILE_RESPONSE), FT_RESULT_OK);
    EXPECT_TRUE(WaitForFiles([](const std::vector<CZnParamMessage>& files) { return files.empty(); }));
    // Requests for a file that is gone are dropped without an answer.
    Post(MSG_START_FILE_REQUEST, ByIndex(index));
    // Posted rather than asked, because no answer is expected and waiting for one would just run
    // into the time limit.
    Post(MSG_MODIFY_FILE_REQUEST, ByIndex(index));
    // A round trip behind the two posts: once the list is answered, both have been served, and an
    // answer to either would now be waiting in the collector.
    ListFiles();
    EXPECT_EQ(collector.Pending(), 0u);
}

TEST_F(ZnFileTransceiverThreadTest, ModifyChangesOnlyWhatDiffersAndRebuildsThePublishLink) {
    const uint32_t index = Open(kHashA, u"Channel");
    // The temporary list lives until the end of this statement, so the link is copied out of it
    // here. The copy is also what the rebuilt link is compared with at the end.
    const std::u16string link = FindByName(ListFiles(), u"Channel")->GetParamString(PARAM_PUBLISH_URL);
    // Every call also sends a description. The file was opened, not published, so the description
    // must be ignored and must not turn an "unchanged" into an OK.
    auto modify = [&](std::u16string genre, std::u16string display) {
        CZnParamMessage* request = ByIndex(index);
        request->SetParamString(PARAM_GENRE, genre);
        request->SetParamString(PARAM_DISPLAY_NAME, display);
        request->SetParamString(PARAM_DESCRIPTION, u"only the publisher may change this");
        return Result(MSG_MODIFY_FILE_REQUEST, request, MSG_MODIFY_FILE_RESPONSE);
    };
    EXPECT_EQ(modify(u"", u"Channel"), FT_RESULT_UNCHANGED); // a display name equal to the name is empty
    // The genre goes from empty to "Jazz", which is the single accepted change in this test.
    EXPECT_EQ(modify(u"Jazz", u"Channel"), FT_RESULT_OK);
    // An empty display name and one equal to the file name amount to the same value, so going from
    // "Channel" to empty changes nothing, and the genre is already "Jazz".
    EXPECT_EQ(modify(u"Jazz", u""), FT_RESULT_UNCHANGED);
    const std::vector<CZnParamMessage> files = ListFiles();
    const CZnParamMessage* file = FindByName(files, u"Channel");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetParamString(PARAM_GENRE), u"Jazz");
    EXPECT_EQ(file->GetParamString(PARAM_DESCRIPTION), u"");
    // The genre was all that changed, so the publish link must depend on it.
    EXPECT_NE(file->GetParamString(PARAM_PUBLISH_URL), link);
}

TEST_F(ZnFileTransceiverThreadTest, FindSingleFileTellsOtherNamesApart) {
    Open(kHashA, u"Channel");
    struct Case {
        UINT128 hash;
        std::u16string owner;
        uint32_t result;
        // Tells whether the answer carries the file's own data, recognised by its file number.
        // That is so whenever the hash is known, even if the name or owner differs.
        bool withInfo;
    };
    // The file is stored as "Channel" of "Owner" but asked for as "channel" of "OWNER", so the
    // first row passes just if both comparisons ignore case. The second row differs in the owner
    // alone, the third in the hash.
    const Case cases[] = {
        {kHashA, u"OWNER", FT_RESULT_OK, true},
        {kHashA, u"Somebody", FT_RESULT_OTHER_NAME_OR_OWNER, true},
        {kHashB, u"Owner", FT_RESULT_NOT_FOUND, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CZnParamMessage> answer =
            Ask(MSG_FIND_SINGLE_FILE_REQUEST, OpenRequest(c.hash, u"channel", c.owner), MSG_FIND_SINGLE_FILE_RESPONSE);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->GetParamUInt(PARAM_RESULT_CODE), c.result);
        EXPECT_EQ(answer->HasParam(PARAM_FILE_NUMBER), c.withInfo);
    }
}

TEST_F(ZnFileTransceiverThreadTest, ListSingleAndMultipleAreAnsweredWithoutAKadModule) {
    const uint32_t index = Open(kHashA, u"Channel");
    auto* single = new CZnParamMessageWithDetail;
    single->SetParamUInt(PARAM_FILE_NUMBER, index);
    std::unique_ptr<CZnParamMessage> answer = Ask(MSG_LIST_SINGLE_FILE_REQUEST, single, MSG_LIST_SINGLE_FILE_RESPONSE);
    // The cast gives a view into the answer, which still owns the object. The pointer is good
    // until the answer is replaced further down.
    auto* detail = dynamic_cast<CZnParamMessageWithDetail*>(answer.get());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->GetParamUInt(PARAM_RESULT_CODE), FT_RESULT_OK);
    EXPECT_EQ(detail->GetDetail().GetParamString(PARAM_NAME), u"Channel");

    auto* unknown = new CZnParamMessageWithDetail;
    // A number far beyond that of the one open file, so that it belongs to none of the listed
    // files.
    unknown->SetParamUInt(PARAM_FILE_NUMBER, index + 1000);
    EXPECT_EQ(Result(MSG_LIST_SINGLE_FILE_REQUEST, unknown, MSG_LIST_SINGLE_FILE_RESPONSE), FT_RESULT_NOT_FOUND);

    auto* multiple = new CZnParamMessageWithList;
    // One known and one unknown number, in this order; the answer is expected to keep the order,
    // since head and tail are checked separately.
    multiple->GetList().AddTail().SetParamUInt(PARAM_FILE_NUMBER, index);
    multiple->GetList().AddTail().SetParamUInt(PARAM_FILE_NUMBER, index + 1000);
    // Assigning the new answer frees the previous one, so the detail pointer from above must not
    // be used from here on.
    answer = Ask(MSG_LIST_MULTIPLE_FILE_REQUEST, multiple, MSG_LIST_MULTIPLE_FILE_RESPONSE);
    auto* list = dynamic_cast<CZnParamMessageWithList*>(answer.get());
    ASSERT_NE(list, nullptr);
    // One missing file makes the overall result "not found", yet the known file is still delivered
    // in full with its own OK. A caller therefore has to read the result of each entry.
    EXPECT_EQ(list->GetParamUInt(PARAM_RESULT_CODE), FT_RESULT_NOT_FOUND);
    ASSERT_EQ(list->GetList().GetCount(), 2);
    EXPECT_EQ(list->GetList().GetHead()->value.GetParamUInt(PARAM_RESULT_CODE), FT_RESULT_OK);
    EXPECT_EQ(list->GetList().GetHead()->value.GetParamString(PARAM_NAME), u"Channel");
    EXPECT_EQ(list->GetList().GetTail()->value.GetParamUInt(PARAM_RESULT_CODE), FT_RESULT_NOT_FOUND);
}

TEST_F(ZnFileTransceiverThreadTest, OwnerNamesAreListedOnceInLowerCase) {
    Open(kHashA, u"One");
    // Goes through Ask directly because Open fixes the owner as "Owner". The two spellings differ
    // in case alone and must merge into a single "owner".
    Ask(MSG_OPEN_FILE_REQUEST, OpenRequest(kHashB, u"Two", u"OWNER"), MSG_OPEN_FILE_RESPONSE);
    auto* request = new CZnParamMessageWithStringArray;
    std::unique_ptr<CZnParamMessage> answer =
        Ask(MSG_RETRIEVE_OWNER_NAME_LIST_REQUEST, request, MSG_RETRIEVE_OWNER_NAME_LIST_RESPONSE, false, true);
    auto* owners = dynamic_cast<CZnParamMessageWithStringArray*>(answer.get());
    ASSERT_NE(owners, nullptr);
    // Fatal, because the next line reads the first element and needs it to exist.
    ASSERT_EQ(owners->GetStrings().GetCount(), 1);
    EXPECT_EQ(owners->GetStrings()[0], u"owner");
}

TEST_F(ZnFileTransceiverThreadTest, ConnectionListAnswersByObjectIndex) {
    const uint32_t index = Open(kHashA, u"Channel");
    // It has to outlive the loop below, whose second case asks for exactly this object's index.
    CZnCustomContainerObject notAFile; // holds an object index of its own
    struct Case {
        uint32_t index;
        uint32_t result;
    };
    // Three sorts of index: an open file, an existing object that is not a file, and a number with
    // no object behind it. The last two get different result codes.
    for (const Case& c : {Case{index, FT_RESULT_OK}, Case{notAFile.GetObjectIndex(), FT_RESULT_NOT_LIVE_STREAM},
                          Case{0x7FFFFFF0u, FT_RESULT_NO_OBJECT}}) {
        auto* request = new CZnParamMessageWithDetailObject;
        request->SetParamUInt(PARAM_FILE_NUMBER, c.index);
        std::unique_ptr<CZnParamMessage> answer =
            Ask(MSG_QUERY_FILE_SERVENT_DETAIL_REQUEST, request, MSG_QUERY_FILE_SERVENT_DETAIL_RESPONSE);
        auto* detail = dynamic_cast<CZnParamMessageWithDetailObject*>(answer.get());
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->GetParamUInt(PARAM_RESULT_CODE), c.result);
        auto* file = DynamicDownCast<CZnFtFileDetailObject>(detail->GetDetailObject().GetFirstChild());
        // The file detail must be there on success and must be absent in both failing cases, so
        // one comparison covers all three.
        EXPECT_EQ(file != nullptr, c.result == FT_RESULT_OK);
        if (file) {
            EXPECT_EQ(file->GetParamMessage().GetParamString(PARAM_NAME), u"Channel");
            EXPECT_EQ(detail->GetDetailObject().GetCount(), 1); // no servent groups yet
        }
    }
}

TEST_F(ZnFileTransceiverThreadTest, AnswersForAWindowThatIsGoneAreFreed) {
    // Filled inside the block below and used after it, when the collector that owned the window
    // has been destroyed and the handle leads nowhere.
    platform::HWND closed = 0;
    {
        ReplyCollector gone;
        ASSERT_TRUE(gone.StartAndWait());
        closed = gone.GetHiddenWindow();
    }
    // Bodies other threads still have in flight to the transceiver are counted once
    // its queue has been drained by a round trip, and may only go down from there.
    ListFiles();
    // The bound for the final check: message bodies handed over between threads and not yet
    // collected. A reply to the closed window that stayed behind would keep the count above it.
    const size_t parked = GetMessageObjectTable().ParkedCount();
    // The order matters: the start request looks up the file "Gone", which exists once the publish
    // has been served. The ListFiles in between waits for that, since the publish itself gets no
    // answer here.
    for (uint32_t message : {MSG_PUBLISH_FILE_REQUEST, MSG_START_FILE_REQUEST}) {
        CZnParamMessage* request = message == MSG_PUBLISH_FILE_REQUEST
                                       ? PublishRequest(u"mms://media.example/gone", u"Gone")
                                       : ByIndex(FindByName(ListFiles(), u"Gone")->GetParamUInt(PARAM_FILE_NUMBER));
        // The reply window is set by hand and the message posted directly, because the fixture's
        // own Ask would wait for an answer in the test's collector.
        request->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(closed));
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(transceiver, message, request));
    }
    // Used here as a bounded wait; the file list itself is ignored. The count may end below the
    // earlier one, because bodies that were in flight then may have been taken out since.
    EXPECT_TRUE(WaitForFiles([&](const std::vector<CZnParamMessage>&) {
        return GetMessageObjectTable().ParkedCount() <= parked;
    })) << GetMessageObjectTable().ParkedCount() << " parked, " << parked << " before";
    // The answers must not have been sent to the test's own collector either.
    EXPECT_EQ(collector.Pending(), 0u);
}

// --- the store across restarts ---

class ZnFileTransceiverStoreTest : public RequestsFixture {};

TEST_F(ZnFileTransceiverStoreTest, TheFilesOfAPreviousRunComeBack) {
    ASSERT_TRUE(Start());
    // The locked flag is what this channel needs to start by itself in the second run, together
    // with having been running when the first one ended.
    CZnParamMessage* locked = PublishRequest(u"mms://media.example/locked", u"Locked");
    locked->SetParamUInt(PARAM_LOCKED, 1);
    ASSERT_EQ(Ask(MSG_PUBLISH_FILE_REQUEST, locked, MSG_PUBLISH_FILE_RESPONSE)->GetParamUInt(PARAM_RESULT_CODE), 0u);
    CZnParamMessage* opened = OpenRequest(kHashB, u"Opened", u"Owner");
    // A genre of its own, so that the comparison after the restart has a non-empty value to check
    // for the opened file too.
    opened->SetParamString(PARAM_GENRE, u"Talk");
    ASSERT_NE(Ask(MSG_OPEN_FILE_REQUEST, opened, MSG_OPEN_FILE_RESPONSE), nullptr);
    const uint32_t lockedIndex = FindByName(ListFiles(), u"Locked")->GetParamUInt(PARAM_FILE_NUMBER);
    ASSERT_EQ(Result(MSG_START_FILE_REQUEST, ByIndex(lockedIndex), MSG_START_FILE_RESPONSE), 0u);
    ASSERT_TRUE(WaitForFiles([&](const std::vector<CZnParamMessage>& files) { return StateIs(files, lockedIndex, FILE_STATE_RUNNING); }));
    // Taken after the channel is running and before the stop, as the reference for what the second
    // run must restore.
    const std::vector<CZnParamMessage> before = ListFiles();
    Stop();
    ASSERT_TRUE(std::filesystem::exists(StorePath()));

    ASSERT_TRUE(Start());
    // The locked channel that was running starts again by itself; the other rests.
    ASSERT_TRUE(WaitForFiles([](const std::vector<CZnParamMessage>& files) {
        const CZnParamMessage* file = FindByName(files, u"Locked");
        return files.size() == 2 && file && file->GetParamUInt(PARAM_FILE_STATE) == uint32_t(FILE_STATE_RUNNING);
    }));
    const std::vector<CZnParamMessage> after = ListFiles();
    // File numbers are not compared, since they belong to one run. The files are matched by name,
    // and hashes, texts and the owned flag must be equal.
    for (const std::u16string name : {u"Locked", u"Opened"}) {
        const CZnParamMessage* was = FindByName(before, name);
        const CZnParamMessage* is = FindByName(after, name);
        ASSERT_TRUE(was && is);
        for (int32_t key : {PARAM_FILE_HASH, PARAM_ALIAS_HASH})
            EXPECT_EQ(is->GetParamUInt128(key), was->GetParamUInt128(key));
        for (int32_t key : {PARAM_SOURCE_URL, PARAM_OWNER_NAME, PARAM_GENRE, PARAM_PUBLISH_URL})
            EXPECT_EQ(is->GetParamString(key), was->GetParamString(key));
        EXPECT_EQ(is->GetParamUInt(PARAM_OWNED), was->GetParamUInt(PARAM_OWNED));
    }
    // This one was not started in the first run and must not be started by the second.
    EXPECT_EQ(FindByName(after, u"Opened")->GetParamUInt(PARAM_FILE_STATE), uint32_t(FILE_STATE_STOPPED));
}

// The names (and genres) of the files the store on disk holds now, in its order.
std::vector<std::u16string> StoredFiles(const std::string& path) {
    std::vector<std::u16string> files;
    ReadFileStore(path, [&](uint32_t kind, const CZnParamMessage& body) {
        // The header record describes the store and not a file, so it is skipped. A file without a
        // genre ends in a bare slash, as in "Opened/".
        if (kind != FT_STORE_RECORD_HEADER)
            files.push_back(body.GetParamString(PARAM_NAME) + u"/" + body.GetParamString(PARAM_GENRE));
        return true;
    });
    return files;
}

TEST_F(ZnFileTransceiverStoreTest, EveryAddChangeAndDeleteIsStoredBeforeItIsAnswered) {
    using Names = std::vector<std::u16string>;
    ASSERT_TRUE(Start());
    EXPECT_FALSE(std::filesystem::exists(StorePath())) << "nothing changed, nothing written";
    ASSERT_EQ(Result(MSG_PUBLISH_FILE_REQUEST, PublishRequest(u"mms://media.example/a", u"Published"),
                     MSG_PUBLISH_FILE_RESPONSE),
              FT_RESULT_OK);
    // The store is read right after the answer and without polling, so this passes just if it was
    // written before the answer went out. The checks after open, modify and delete work the same
    // way.
    EXPECT_EQ(StoredFiles(StorePath()), Names{u"Published/News"});
    const uint32_t opened = Open(kHashB, u"Opened");
    ASSERT_NE(opened, 0u);
    EXPECT_EQ(StoredFiles(StorePath()), (Names{u"Published/News", u"Opened/"}));
    CZnParamMessage* modify = ByIndex(opened);
    modify->SetParamString(PARAM_GENRE, u"Talk");
    ASSERT_EQ(Result(MSG_MODIFY_FILE_REQUEST, modify, MSG_MODIFY_FILE_RESPONSE), FT_RESULT_OK);
    // The changed file keeps its place behind the published one, and its new genre replaces the
    // old record instead of adding a second one.
    EXPECT_EQ(StoredFiles(StorePath()), (Names{u"Published/News", u"Opened/Talk"}));
    ASSERT_EQ(Result(MSG_DELETE_FILE_REQUEST, ByIndex(opened), MSG_DELETE_FILE_RESPONSE), FT_RESULT_OK);
    EXPECT_EQ(StoredFiles(StorePath()), Names{u"Published/News"});
}

TEST_F(ZnFileTransceiverStoreTest, TemporaryFilesOfACutSaveAreRemovedAtTheStart) {
    const std::filesystem::path config = std::filesystem::path(StorePath()).parent_path();
    // The transceiver has not run yet, so the folder for the planted files may not exist.
    std::filesystem::create_directories(config);
    // The first two names have a six-character ending behind "ft.dat.tmp." and must go. "not-ours"
    // has eight characters with a hyphen and must stay, as must the file that belongs to another
    // store.
    for (const char* name : {"ft.dat.tmp.AbC123", "ft.dat.tmp.zzzzzz", "ft.dat.tmp.not-ours", "kn.dat.tmp.AbC123"})
        WriteBytes((config / name).string(), "half a store");
    ASSERT_TRUE(Start());
    // One answered request shows that the work of the start, including the removal, is done before
    // the folder is inspected.
    ListFiles();
    EXPECT_FALSE(std::filesystem::exists(config / "ft.dat.tmp.AbC123"));
    EXPECT_FALSE(std::filesystem::exists(config / "ft.dat.tmp.zzzzzz"));
    EXPECT_TRUE(std::filesystem::exists(config / "ft.dat.tmp.not-ours"));
    EXPECT_TRUE(std::filesystem::exists(config / "kn.dat.tmp.AbC123")) << "another file's, cleaned by its owner";
}

bool IsUnsaved(const std::string& path) {
    // Searching backwards from position 0 can match just at the beginning of the line, so this is
    // a "starts with" test. The ": " after the path keeps a longer path with the same beginning
    // from matching.
    for (const std::string& line : GetUnsavedStoredFiles())
        if (line.rfind(path + ": ", 0) == 0)
            return true;
    return false;
}

TEST_F(ZnFileTransceiverStoreTest, AFailedSaveIsReportedAndTriedAgainUntilItSucceeds) {
    ASSERT_TRUE(Start());
    // One answered request: the thread has read its (missing) store before the way is blocked.
    ListFiles();
    // A folder where the store goes: every replace of it fails.
    std::filesystem::create_directories(StorePath());
    // Capturing begins right before the request, so the text checked below comes from the save
    // that this publish triggers.
    testing::internal::CaptureStderr();
    // A failed save doesn't fail the request: the file is accepted and kept in memory, and the
    // answer is still OK.
    ASSERT_EQ(Result(MSG_PUBLISH_FILE_REQUEST, PublishRequest(u"mms://media.example/a", u"Published"),
                     MSG_PUBLISH_FILE_RESPONSE),
              FT_RESULT_OK);
    // Read as soon as the answer is in, so the failure must have been reported before the answer
    // was sent.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot save " + StorePath() + ": "), std::string::npos) << said;
    EXPECT_TRUE(IsUnsaved(StorePath()));
    // Once the way is free, the thread's next second saves what it kept.
    std::filesystem::remove(StorePath());
    // No further request changes a file here. The listing requests of the wait don't alter
    // anything, so the save has to come from the thread's own repeated attempt.
    EXPECT_TRUE(WaitForFiles([&](const std::vector<CZnParamMessage>&) { return !IsUnsaved(StorePath()); }));
    EXPECT_EQ(StoredFiles(StorePath()), std::vector<std::u16string>{u"Published/News"});
}

// An opened file whose stored alias list names the genre "Jazz".
std::string StoreWithAliasList(uint32_t writerBuild) {
    // Built from the inside out: the genre attribute is encoded into the alias list, and the list
    // is encoded into the file record. Each message must be complete before it is encoded, as
    // later changes would not reach the bytes.
    CZnParamMessage list;
    list.SetParamUInt128(PARAM_FILE_HASH, kHashA);
    list.SetParamUInt(PARAM_FILE_KIND, 1);
    list.SetParamString(PARAM_NAME, u"Stored");
    list.SetParamString(PARAM_OWNER_NAME, u"Owner");
    CZnParamMessage genre;
    genre.SetParamUInt(PARAM_ATTRIBUTE_INDEX, 5);
    genre.SetParamUInt(PARAM_ATTRIBUTE_LEVEL, 32);
    genre.SetParamUInt(PARAM_ATTRIBUTE_LOCALE, 0);
    // The age at the time of the stamp set below. With the stamp 60 seconds back, a reader that
    // adds the time passed gets at least 10 + 60 = 70, which is the bound the test checks.
    genre.SetParamUInt(PARAM_ATTRIBUTE_AGE, 10);
    genre.SetParamUInt(PARAM_ATTRIBUTE_TTL, 86400);
    genre.SetParam(PARAM_ATTRIBUTE_VALUE, CZnVariant(std::u16string(u"Jazz")));
    ZnByteBuffer attributes;
    CZnParamMessage::Encode(genre, attributes);
    list.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, attributes);
    list.SetParamUInt(PARAM_TIME_STAMP, static_cast<uint32_t>(GetSecondsSince2000() - 60)); // a minute ago
    ZnByteBuffer listBytes;
    CZnParamMessage::Encode(list, listBytes);

    // Hash, name and owner match those in the list. No genre is set on the record itself, so a
    // genre seen later can have come from the list alone.
    CZnParamMessage file;
    file.SetParamUInt(PARAM_FILE_KIND, 1);
    file.SetParamUInt128(PARAM_FILE_HASH, kHashA);
    file.SetParamString(PARAM_NAME, u"Stored");
    file.SetParamString(PARAM_OWNER_NAME, u"Owner");
    file.SetParamUInt(PARAM_FILE_COMMAND, 1);
    file.SetParamUInt(PARAM_FILE_STATE, 10);
    file.SetParamBinaryFromBuffer(PARAM_ALIAS_LIST, listBytes);
    ZnFtFileStoreWriter writer;
    CZnParamMessage header;
    // The writer's build number is the one input that differs between the test cases; it decides
    // whether the alias list is read.
    header.SetParamUInt(PARAM_BUILD_NUMBER, writerBuild);
    writer.AddRecord(FT_STORE_RECORD_HEADER, header);
    writer.AddRecord(FT_STORE_RECORD_OPENED_FILE, file);
    return writer.GetBytes();
}

TEST_F(ZnFileTransceiverStoreTest, AliasListsOfOlderWritersAreNotRead) {
    struct Case {
        uint32_t build;
        bool aliasRead;
    };
    // 21 and 22 lie on either side of the limit: a list written by 21 is ignored, one written by
    // 22 is read. 75 shows that later builds stay accepted.
    for (const Case& c : {Case{21, false}, Case{22, true}, Case{75, true}}) {
        // Written anew in each round while the transceiver is stopped, replacing whatever the
        // previous round left at this path.
        WriteBytes(StorePath(), StoreWithAliasList(c.build));
        ASSERT_TRUE(Start());
        // The stored records are replayed as requests behind the start.
        ASSERT_TRUE(WaitForFiles([](const std::vector<CZnParamMessage>& files) { return files.size() == 1; }));
        const std::vector<CZnParamMessage> files = ListFiles();
        // The file has no genre of its own: a list that was read shows its genre.
        EXPECT_EQ(files[0].GetParamString(PARAM_GENRE), c.aliasRead ? u"Jazz" : u"") << c.build;
        EXPECT_EQ(files[0].HasParam(PARAM_ALIAS_AGE), c.aliasRead) << c.build;
        if (c.aliasRead) {
            // A lower bound rather than an exact value, because the age goes on growing while the
            // test runs.
            EXPECT_GE(files[0].GetParamUInt(PARAM_ALIAS_AGE), 70u); // aged across the minute in the store
        }
        // The next round writes its own store and starts again, so this run has to be over first.
        Stop();
    }
}

TEST_F(ZnFileTransceiverStoreTest, AnUnreadableStoreIsKeptAsideAndTheProgramStartsEmpty) {
    const std::string garbage = "this is not a store of open files";
    WriteBytes(StorePath(), garbage);
    ASSERT_TRUE(Start());
    // Besides checking for an empty list, this waits until the start has dealt with the store, so
    // the copy set aside can be read next.
    EXPECT_TRUE(ListFiles().empty());
    EXPECT_EQ(ReadBytes(StorePath() + ".bad"), garbage);
    // Makes the thread write a new store under the normal name. The second comparison then shows
    // that neither this save nor the stop touched the copy set aside.
    Open(kHashA, u"New");
    Stop();
    EXPECT_EQ(ReadBytes(StorePath() + ".bad"), garbage);
    int32_t files = 0;
    // The new store must load without error and hold exactly the one file opened after the failed
    // load; other record kinds, such as the header, are not counted.
    EXPECT_EQ(ReadFileStore(StorePath(), [&](uint32_t kind, const CZnParamMessage&) {
                  files += kind == FT_STORE_RECORD_OPENED_FILE ? 1 : 0;
                  return true;
              }),
              ZnFtStoreReadResult::kLoaded);
    EXPECT_EQ(files, 1);
}

TEST_F(ZnFileTransceiverStoreTest, SettingsSwitchTheirFlagsOnlyForTheirFalseTexts) {
    ZnAppProfile& profile = GetAppProfile();
    struct Case {
        const char16_t* text;
        bool on;
    };
    // "no" in either spelling and "0" switch a flag off. An empty or unknown text leaves it on, so
    // a mistyped setting doesn't disable anything.
    for (const Case& c : {Case{u"no", false}, Case{u"No", false}, Case{u"0", false}, Case{u"yes", true},
                          Case{u"", true}, Case{u"maybe", true}}) {
        {
            // The guard lives in a block of its own, so the profile is unlocked again before the
            // thread that reads these settings is started.
            const auto guard = profile.LockForWriting();
            profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
            profile.SetIniFolder(profile.GetDataFolder() + u"config");
            profile.SetIniFileName(u"settings.ini");
            // Both flags get the same text, so each case checks the two settings at once.
            profile.WriteString(CZnFileTransceiverThread::kSettingsSection, u"TruncatePeerAddress", c.text);
            profile.WriteString(CZnFileTransceiverThread::kSettingsSection, u"EnableConnectingMediaServer", c.text);
        }
        ASSERT_TRUE(Start());
        ListFiles(); // the settings are read before the first request is served
        EXPECT_EQ(transceiver->IsPeerAddressTruncated(), c.on);
        EXPECT_EQ(transceiver->IsConnectingMediaServerEnabled(), c.on);
        Stop();
    }
    // The profile is shared by the whole process, so it is taken off the ini file again; otherwise
    // later tests would go on using it.
    const auto guard = profile.LockForWriting();
    profile.SetStorageMode(ZnSettingsStore::kStorageNone);
}

// --- with a Kad module ---

class ZnFileTransceiverWithKadTest : public ZnFileTransceiverThreadTest {
protected:
    bool WithKad() const override { return true; }
};

TEST_F(ZnFileTransceiverWithKadTest, ListSingleGoesOnToKadAndFilesAreSyncedThere) {
    // The counter is static and may already hold syncs from before, so the test compares with this
    // value. It is read before the file is opened, so that no sync caused by the open is missed.
    const int32_t syncsBefore = FakeKadModule::syncs.load();
    const uint32_t index = Open(kHashA, u"Channel");
    auto* single = new CZnParamMessageWithDetail;
    single->SetParamUInt(PARAM_FILE_NUMBER, index);
    std::unique_ptr<CZnParamMessage> answer = Ask(MSG_LIST_SINGLE_FILE_REQUEST, single, MSG_LIST_SINGLE_FILE_RESPONSE);
    auto* detail = dynamic_cast<CZnParamMessageWithDetail*>(answer.get());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->GetParamUInt(PARAM_FLAGS), 0x4adu); // answered by the Kad module
    // The answer still carries the transceiver's own data on the file after passing through the
    // Kad module.
    EXPECT_EQ(detail->GetDetail().GetParamString(PARAM_NAME), u"Channel");
    // The new file asked for a sync, which the next one-second pass sends.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Every turn waits for an answered list request, which paces the loop without a sleep of its
    // own and gives up at the deadline.
    while (FakeKadModule::syncs.load() == syncsBefore && std::chrono::steady_clock::now() < deadline)
        ListFiles();
    EXPECT_GT(FakeKadModule::syncs.load(), syncsBefore);
    // What the Kad module learned comes back into the file's alias.
    EXPECT_TRUE(WaitForFiles([](const std::vector<CZnParamMessage>& files) {
        return files.size() == 1 && files[0].GetParamUInt(PARAM_AUDIENCE_COUNT) == 7u &&
               files[0].GetParamUInt(PARAM_AUDIENCE_AGE) >= 30u;
    }));
}

} // namespace
} // namespace trx_test
