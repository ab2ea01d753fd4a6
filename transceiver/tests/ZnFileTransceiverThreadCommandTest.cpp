/*
 * Drives the command and state machine of live-stream files from the test thread and checks each
 * transition, its side effects and the passes over the file list. RunFileIter makes one step for a
 * file's current command and state, RunFile repeats steps within one pass, and RunAllFiles and
 * FastRunAllFiles go through the files of the machine. RecordingTransceiver replaces the
 * live-stream checks with stubs that log their names, so a tick of a running file shows up as a
 * list of strings. The fixture pins the clock, so times written by the machine can be compared
 * exactly.
 */
#include "transceiver/ZnFileTransceiverThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransceiverTestGlobal.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "kad/ZnKadFileAlias.h"
#include "net/ZnMasterConnection.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace trx_test {
namespace {

// A transceiver object driven from the test thread (its own thread never runs),
// that records the order of the live-stream checks.
class RecordingTransceiver : public CZnFileTransceiverThread {
public:
    // Names in call order, added up over each file and pass until a test clears them.
    std::vector<std::string> checks;

// The stub's name is also the logged text, through the # operator, so the strings expected below
// must match the method names exactly. The override keyword turns a changed name or signature in
// the base class into a compile error instead of a stub that is silently never called.
#define ZN_RECORD_CHECK(Name)                                                                                          \
    int32_t Name(CZnFtFile_LiveStream*) override {                                                                     \
        checks.push_back(#Name);                                                                                       \
        return 1;                                                                                                      \
    }
    // The order of these lines has no effect on the recorded order. RunLiveStream_CheckAdjustCache
    // stands before RunLiveStream_CheckSetActiveStream here, while a pass calls them the other way
    // round.
    ZN_RECORD_CHECK(RunLiveStream_CheckTime)
    ZN_RECORD_CHECK(RunLiveStream_CheckSendStreamCacheList)
    ZN_RECORD_CHECK(RunLiveStream_CheckSendStreamBlockMap)
    ZN_RECORD_CHECK(RunLiveStream_CheckRelayMessage)
    ZN_RECORD_CHECK(RunLiveStream_CheckStartOnDemand)
    ZN_RECORD_CHECK(RunLiveStream_CheckIterateAttribute)
    ZN_RECORD_CHECK(RunLiveStream_CheckIterateMessage)
    ZN_RECORD_CHECK(RunLiveStream_CheckIterateOfflineContact)
    ZN_RECORD_CHECK(RunLiveStream_CheckIterateCandidateContact)
    ZN_RECORD_CHECK(ConnectCandidateContacts)
    ZN_RECORD_CHECK(RunLiveStream_CheckAdjustCache)
    ZN_RECORD_CHECK(RunLiveStream_CheckSetActiveStream)
    ZN_RECORD_CHECK(RunLiveStream_CheckStartKadSession)
    ZN_RECORD_CHECK(RunLiveStream_CheckStartActivePeer)
    ZN_RECORD_CHECK(RunLiveStream_CheckRunServent)
    ZN_RECORD_CHECK(RunLiveStream_CheckCancelStreamPacketGroupRequest)
    ZN_RECORD_CHECK(RunLiveStream_CheckCancelStreamPacketGroupTransfer)
    ZN_RECORD_CHECK(RunLiveStream_CheckSendStreamPacketGroupRequest)
    ZN_RECORD_CHECK(RunLiveStream_CheckSendStreamPacketGroupData)
    ZN_RECORD_CHECK(RunLiveStream_CheckCollectGarbage)
#undef ZN_RECORD_CHECK
};

class FileCommandMachine : public GlobalRunning {
protected:
    // Puts a file straight into the given command and state, without going through a request. The
    // added reference is the pin that belongs to the file group. The changed mark is cleared last,
    // after the file is in the list, so that a mark seen later comes from the machine.
    CZnFtFile_WmsLiveStream* NewFile(int32_t command, int32_t state) {
        auto* file = new CZnFtFile_WmsLiveStream;
        file->command = command;
        file->state = state;
        file->AddRef();
        machine.GetFiles().AddChild(file);
        file->ClearChanged();
        return file;
    }

    // A servent group with one servent whose connection waits for a connect.
    CZnFtBaseServent* AddServent(CZnFtBaseFile* file) {
        // The chain is file, group of groups, peer group, servent, connection group, connection.
        // Tests walk down it with GetFirstChild and unchecked casts, so the connection group must
        // stay the servent's first child.
        auto* groups = new CZnFtBaseServentGroupGroup;
        file->AddChild(groups);
        auto* peers = new CZnFtServentGroup_Peer;
        groups->AddChild(peers);
        auto* servent = new CZnFtBaseServent;
        peers->AddChild(servent);
        auto* connections = new CZnFtBaseConnectionGroup;
        servent->AddChild(connections);
        auto* connection = new CZnFtConnection_Stream;
        connection->SetConnectionState(CZnMasterConnection::STATE_CONNECT_WAIT);
        connections->AddChild(connection);
        return servent;
    }

    // Members are built in this order and destroyed in reverse, so the machine lives entirely
    // under the pinned clock. The second value is in milliseconds; divided by 1000 it is the
    // 1'800'000'000 seconds expected in stateTime.
    platform::ManualClock clock{1000, 1'800'000'000'000};
    platform::ScopedClock scopedClock{clock};
    RecordingTransceiver machine;
};

// A start situation and what one RunFileIter call must make of it. The result is 1 when the step
// moved the file on or ticked a running one, and 0 when there was nothing to do; the move to
// deleted is the exception, as it changes the state but returns 0.
struct StepCase {
    int32_t command;
    int32_t state;
    bool withServent;
    int32_t result;
    int32_t nextState;
    int32_t nextCommand;
};

TEST_F(FileCommandMachine, OneStepPerCommandAndState) {
    constexpr int32_t STANDBY = FILE_COMMAND_STANDBY, START = FILE_COMMAND_START, STOP = FILE_COMMAND_STOP,
                      DELETE = FILE_COMMAND_DELETE;
    // Start and stop hand over to standby once they succeed, but delete keeps its command
    // throughout, because its stop is only the first half. A running file under delete takes eight
    // steps: stop request, processing, success, stopped, then delete request, processing, success,
    // deleted. Rows with a servent show that stop processing can't finish while one is left. A
    // failed delete still ends as deleted, whereas a failed stop stays where it is.
    const StepCase cases[] = {
        {STANDBY, FILE_STATE_INIT, false, 1, FILE_STATE_STOPPED, STANDBY},
        {STANDBY, FILE_STATE_STOPPED, false, 0, FILE_STATE_STOPPED, STANDBY},
        {STANDBY, FILE_STATE_RUNNING, false, 1, FILE_STATE_RUNNING, STANDBY},
        {STANDBY, FILE_STATE_START_REQUEST, false, 0, FILE_STATE_START_REQUEST, STANDBY},
        {START, FILE_STATE_INIT, false, 1, FILE_STATE_START_REQUEST, START},
        {START, FILE_STATE_STOPPED, false, 1, FILE_STATE_START_REQUEST, START},
        {START, FILE_STATE_START_REQUEST, false, 1, FILE_STATE_START_PROCESSING, START},
        {START, FILE_STATE_START_PROCESSING, false, 1, FILE_STATE_START_SUCCESS, START},
        {START, FILE_STATE_START_SUCCESS, false, 1, FILE_STATE_RUNNING, STANDBY},
        {START, FILE_STATE_RUNNING, false, 0, FILE_STATE_RUNNING, START},
        {STOP, FILE_STATE_RUNNING, false, 1, FILE_STATE_STOP_REQUEST, STOP},
        {STOP, FILE_STATE_STOP_REQUEST, false, 1, FILE_STATE_STOP_PROCESSING, STOP},
        {STOP, FILE_STATE_STOP_PROCESSING, false, 1, FILE_STATE_STOP_SUCCESS, STOP},
        {STOP, FILE_STATE_STOP_PROCESSING, true, 0, FILE_STATE_STOP_PROCESSING, STOP},
        {STOP, FILE_STATE_STOP_SUCCESS, false, 1, FILE_STATE_STOPPED, STANDBY},
        {STOP, FILE_STATE_STOPPED, false, 0, FILE_STATE_STOPPED, STOP},
        {STOP, FILE_STATE_INIT, false, 0, FILE_STATE_INIT, STOP},
        {STOP, FILE_STATE_STOP_FAILED, false, 0, FILE_STATE_STOP_FAILED, STOP},
        {DELETE, FILE_STATE_RUNNING, false, 1, FILE_STATE_STOP_REQUEST, DELETE},
        {DELETE, FILE_STATE_STOP_REQUEST, false, 1, FILE_STATE_STOP_PROCESSING, DELETE},
        {DELETE, FILE_STATE_STOP_PROCESSING, false, 1, FILE_STATE_STOP_SUCCESS, DELETE},
        {DELETE, FILE_STATE_STOP_PROCESSING, true, 0, FILE_STATE_STOP_PROCESSING, DELETE},
        {DELETE, FILE_STATE_STOP_SUCCESS, false, 1, FILE_STATE_STOPPED, DELETE},
        {DELETE, FILE_STATE_STOPPED, false, 1, FILE_STATE_DELETE_REQUEST, DELETE},
        {DELETE, FILE_STATE_DELETE_REQUEST, false, 1, FILE_STATE_DELETE_PROCESSING, DELETE},
        {DELETE, FILE_STATE_DELETE_PROCESSING, false, 1, FILE_STATE_DELETE_SUCCESS, DELETE},
        {DELETE, FILE_STATE_DELETE_SUCCESS, false, 0, FILE_STATE_DELETED, DELETE},
        {DELETE, FILE_STATE_DELETE_FAILED, false, 0, FILE_STATE_DELETED, DELETE},
        {DELETE, FILE_STATE_DELETED, false, 0, FILE_STATE_DELETED, DELETE},
        {DELETE, FILE_STATE_INIT, false, 0, FILE_STATE_INIT, DELETE},
        {FILE_COMMAND_INIT, FILE_STATE_INIT, false, 0, FILE_STATE_INIT, FILE_COMMAND_INIT},
        {FILE_COMMAND_PLAY, FILE_STATE_RUNNING, false, 0, FILE_STATE_RUNNING, FILE_COMMAND_PLAY},
        {FILE_COMMAND_PAUSE, FILE_STATE_RUNNING, false, 0, FILE_STATE_RUNNING, FILE_COMMAND_PAUSE},
    };
    for (const StepCase& c : cases) {
        CZnFtFile_WmsLiveStream* file = NewFile(c.command, c.state);
        if (c.withServent)
            AddServent(file);
        // AddServent changes the file's children after NewFile cleared the mark, so it is cleared
        // once more before the step.
        file->ClearChanged();
        const std::string label = std::to_string(c.command) + "/" + std::to_string(c.state);
        EXPECT_EQ(machine.RunFileIter(file), c.result) << label;
        // The file can still be read after a step to deleted, because the collector holds it until
        // DoGarbageCollect runs at the end of the test.
        EXPECT_EQ(file->state, c.nextState) << label;
        EXPECT_EQ(file->command, c.nextCommand) << label;
        // The mark must appear exactly when the command or state differs. The tick of a running
        // file under standby returns 1 but changes neither, so it must leave the file unmarked.
        EXPECT_EQ(file->IsChanged(), c.nextState != c.state || c.nextCommand != c.command) << label;
    }
    // Each deleted file went to the collector with the group's pin.
    EXPECT_EQ(machine.GetRemovableObjects().GetCount(), 2);
    // Two rows enter the deleted state, one from delete success and one from delete failed. The
    // row that starts as deleted must not queue its file again, or the count would be 3.
    EXPECT_EQ(machine.DoGarbageCollect(), 2);
}

TEST_F(FileCommandMachine, AStopWaitsUntilTheServentsHaveGoneAndStopsTheirConnections) {
    CZnFtFile_WmsLiveStream* file = NewFile(FILE_COMMAND_STOP, FILE_STATE_STOP_PROCESSING);
    CZnFtBaseServent* servent = AddServent(file);
    auto* connection = static_cast<CZnFtConnection_Stream*>(
        static_cast<CZnFtBaseConnectionGroup*>(servent->GetFirstChild())->GetFirstChild());
    // The first pass can't finish: it only moves the connection from connect wait to stop request
    // and leaves the file in stop processing.
    EXPECT_EQ(machine.RunFile(file), 0);
    EXPECT_EQ(connection->GetConnectionState(), CZnMasterConnection::STATE_STOP_REQUEST);
    EXPECT_EQ(file->state, FILE_STATE_STOP_PROCESSING);
    // The servent machine removes the servent; the next pass finishes the stop.
    servent->GetParent()->DeleteChild(servent);
    // The servent and connection pointers must not be used from here on. The emptied groups stay
    // in the tree and don't hold up the stop. This pass goes from stop processing to stop success
    // to stopped, then finds nothing to do under standby and returns 0.
    EXPECT_EQ(machine.RunFile(file), 0);
    EXPECT_EQ(file->state, FILE_STATE_STOPPED);
    EXPECT_EQ(file->command, FILE_COMMAND_STANDBY);
}

TEST_F(FileCommandMachine, OnePassTakesAStartToRunningAndTicksOnceWithTheChecksInOrder) {
    CZnFtFile_WmsLiveStream* file = NewFile(FILE_COMMAND_START, FILE_STATE_STOPPED);
    // Called for its side effect: it creates the alias as a child of the file, so the test can
    // tell what the start clears from what it keeps.
    CZnFileTransceiverThread::GetFileAlias(file);
    AddServent(file); // a leftover of an earlier run: the start clears it
    file->sourceAnswer = u"404 Not Found"; // what the source said before the stop
    file->sourceUnreadable = true;
    // One call covers four transitions, from stopped through start request, processing and success
    // to running, and then the first tick under standby.
    EXPECT_EQ(machine.RunFile(file), 1);
    EXPECT_EQ(file->state, FILE_STATE_RUNNING);
    EXPECT_EQ(file->command, FILE_COMMAND_STANDBY);
    EXPECT_EQ(file->slowPass, 0);
    EXPECT_EQ(file->sourceAnswer, u"");
    EXPECT_FALSE(file->sourceUnreadable);
    ASSERT_EQ(file->GetCount(), 1); // only the Kad alias stays
    EXPECT_NE(DynamicDownCast<CZnKadFileAlias>(file->GetFirstChild()), nullptr);
    const std::vector<std::string> order = {
        "RunLiveStream_CheckTime",
        "RunLiveStream_CheckSendStreamCacheList",
        "RunLiveStream_CheckSendStreamBlockMap",
        "RunLiveStream_CheckRelayMessage",
        "RunLiveStream_CheckStartOnDemand",
        "RunLiveStream_CheckIterateAttribute",
        "RunLiveStream_CheckIterateMessage",
        "RunLiveStream_CheckIterateOfflineContact",
        "RunLiveStream_CheckIterateCandidateContact",
        "ConnectCandidateContacts",
        "RunLiveStream_CheckSetActiveStream",
        "RunLiveStream_CheckAdjustCache",
        "RunLiveStream_CheckStartKadSession",
        "RunLiveStream_CheckStartActivePeer",
        "RunLiveStream_CheckRunServent",
        "RunLiveStream_CheckCancelStreamPacketGroupRequest",
        "RunLiveStream_CheckCancelStreamPacketGroupTransfer",
        "RunLiveStream_CheckSendStreamPacketGroupRequest",
        "RunLiveStream_CheckSendStreamPacketGroupData",
        "RunLiveStream_CheckCollectGarbage",
    };
    // Comparing the full list also proves that there was a single tick: a second one would add
    // another 20 names.
    EXPECT_EQ(machine.checks, order);
    EXPECT_EQ(file->stateTime, 1'800'000'000);
}

TEST_F(FileCommandMachine, PassesStepOnlyWhatNeedsStepping) {
    CZnFtFile_WmsLiveStream* resting = NewFile(FILE_COMMAND_STANDBY, FILE_STATE_STOPPED);
    CZnFtFile_WmsLiveStream* starting = NewFile(FILE_COMMAND_START, FILE_STATE_STOPPED);
    CZnFtFile_WmsLiveStream* running = NewFile(FILE_COMMAND_STANDBY, FILE_STATE_RUNNING);
    // The running file isn't ticked here either. The log isn't cleared before the count of 40
    // below, so a tick in this pass would raise it to 60.
    machine.FastRunAllFiles(); // no transition seen yet: nothing moves
    EXPECT_EQ(starting->state, FILE_STATE_STOPPED);
    machine.RunAllFiles();
    // The start that this pass carried out is a transition, which is what asks for fast passes.
    EXPECT_TRUE(machine.IsFastPassNeeded());
    EXPECT_EQ(starting->state, FILE_STATE_RUNNING);
    EXPECT_EQ(resting->state, FILE_STATE_STOPPED);
    EXPECT_EQ(machine.checks.size(), 40u); // the running file and the one that just started
    machine.checks.clear();
    machine.FastRunAllFiles(); // every file rests under standby now
    EXPECT_TRUE(machine.checks.empty());
    // A full pass ticks the running file again but sees no transition, so it withdraws the need
    // for fast passes.
    machine.RunAllFiles();
    EXPECT_FALSE(machine.IsFastPassNeeded());
    EXPECT_EQ(running->state, FILE_STATE_RUNNING);
}

TEST_F(FileCommandMachine, LocalIdsSkipZero) {
    // Adding one to the highest 32-bit value wraps to 0. The machine must pass over that and hand
    // out 1. The request message doubles as the reply: the result code and the new id are read
    // from the same object.
    machine.SetLastLocalId(-1); // 0xFFFFFFFF
    CZnParamMessage request;
    request.SetParamUInt(PARAM_FILE_KIND, 1);
    request.SetParamUInt128(PARAM_FILE_HASH, UINT128(7, 0));
    request.SetParamString(PARAM_NAME, u"n");
    request.SetParamString(PARAM_OWNER_NAME, u"o");
    machine.HandleOpenFileRequest(request);
    EXPECT_EQ(request.GetParamUInt(PARAM_RESULT_CODE), 0u);
    EXPECT_EQ(request.GetParamUInt(PARAM_LOCAL_ID), 1u);
}

} // namespace
} // namespace trx_test
