/*
 * Runs the engine with a transceiver subclass that copies a published channel's state into one
 * process-wide record, which tests read or wait on. StartWithSockets registers the subclass and
 * starts the modules; PublishAndStart then sends the requests that set the channel going. From
 * there the overrides call the real steps and note the outcome, mostly through Snapshot. g_lock
 * guards the record, and g_changed wakes WaitForRecord.
 */
#include "MediaSourceHarness.h"

#include <condition_variable>
#include <memory>

#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "net/ZnCommPoolThread.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacket.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

namespace trx_test {

namespace {

// Held only around record access and not around calls into the engine. It is not recursive, so
// code holding it must not call Snapshot, Record or ResetRecord.
std::mutex g_lock;
std::condition_variable g_changed;
// The transceiver is created from its runtime class, so the fixture and the overrides meet in this
// global rather than through a constructor argument.
SourceRecord g_record;

// Records the negotiate sub-phases the client it wraps enters (0 opens each
// connection) and its streaming passes.
class RecordingMmshClient : public CZnFtProtocolAdapter {
public:
    // Takes ownership of the real client and stands in its place.
    RecordingMmshClient(CZnFtProtocolHost& host, std::unique_ptr<CZnFtProtocolAdapter> client)
        : CZnFtProtocolAdapter(host), m_client(std::move(client)) {}
    const char* GetName() const override { return m_client->GetName(); }

    int32_t Negotiate(CZnFtConnection_Stream* connection) override {
        // Read before forwarding, since the client's own pass may move the sub-phase on.
        const int32_t before = connection->GetStreamState().negotiateSubPhase;
        {
            const std::lock_guard<std::mutex> guard(g_lock);
            // Repeats are dropped except for 0, which is noted on every pass. Passes at 0, 1, 1,
            // 2, 0, 1 are recorded as 0 1 2 0 1, so a reconnect stays visible.
            if (before == 0 || before != m_lastSubPhase)
                g_record.mmshSubPhases.push_back(before);
            m_lastSubPhase = before == 0 ? -1 : before;
            g_changed.notify_all();
        }
        return m_client->Negotiate(connection);
    }

    int32_t Stream(CZnFtConnection_Stream* connection) override {
        {
            const std::lock_guard<std::mutex> guard(g_lock);
            // Counted before the pass runs. Waiters are not woken here; they see the new count at
            // the next notification, such as Snapshot's.
            ++g_record.streamingPasses;
        }
        return m_client->Stream(connection);
    }

private:
    std::unique_ptr<CZnFtProtocolAdapter> m_client;
    int32_t m_lastSubPhase = 0;
};

// The recording transceiver (one per process at a time).
class SourceRecordingTransceiver : public CZnFileTransceiverThread {
    ZN_DECLARE_RUNTIME_CLASS(SourceRecordingTransceiver)

public:
    // The program starts the published channel's media-server servent and runs it
    // every tick; the record follows each pass.
    int32_t RunLiveStream_CheckRunServent(CZnFtFile_LiveStream* file) override {
        // The base runs first so that the snapshot shows what this pass changed.
        const int32_t result = CZnFileTransceiverThread::RunLiveStream_CheckRunServent(file);
        Snapshot(file);
        return result;
    }

    int32_t RunServentState(CZnFtBaseServent* servent) override {
        const int32_t result = CZnFileTransceiverThread::RunServentState(servent);
        // Three levels up from a servent, past its group and the group of groups, is the file;
        // under another kind of file the cast gives null and nothing is recorded.
        if (auto* file = DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(servent, 3)))
            Snapshot(file);
        return result;
    }

    int32_t RunConnection_StateStopSuccess(CZnMasterConnection* connection) override {
        if (auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, 2))) {
            // Only a connection that ends while its servent is still transmitting counts as an
            // end. This is noted before the base handles the stop, while the servent still holds
            // the state and error that belong to it.
            if (servent->state == SERVENT_STATE_TRANSMIT_PROCESSING) {
                auto* file = DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(servent, 3));
                if (file)
                    Snapshot(file);
                const std::lock_guard<std::mutex> guard(g_lock);
                g_record.connectionEnds.emplace_back(servent->transmitErrorType, servent->transmitErrorCode);
                // Pushed even without a file, as an empty string, so that entry n here belongs to
                // entry n of connectionEnds.
                g_record.answersAtEnds.push_back(file ? file->sourceAnswer : std::u16string());
                g_changed.notify_all();
            }
        }
        return CZnFileTransceiverThread::RunConnection_StateStopSuccess(connection);
    }

    // An outgoing MMS-over-HTTP connection's client is recorded on its way.
    std::unique_ptr<CZnFtProtocolAdapter> MakeConnectionAdapter(int32_t protocol, int32_t type) override {
        std::unique_ptr<CZnFtProtocolAdapter> made = CZnFileTransceiverThread::MakeConnectionAdapter(protocol, type);
        // Only outgoing MMSH connections are wrapped; a null result and other adapters pass
        // through unchanged. The wrapper forwards GetName, so the engine sees the same name.
        if (made && protocol == STREAM_PROTOCOL_MMSH && type == CZnMasterConnection::TYPE_ACTIVE)
            return std::make_unique<RecordingMmshClient>(*this, std::move(made));
        return made;
    }

private:
    void Snapshot(CZnFtFile_LiveStream* file) {
        const std::lock_guard<std::mutex> guard(g_lock);
        SourceRecord& r = g_record;
        // Adds an entry only when the sources differ from the last one: A, A, B, A is kept as A,
        // B, A.
        if (r.sourceHistory.empty() || r.sourceHistory.back() != file->sourceGroups)
            r.sourceHistory.push_back(file->sourceGroups);
        r.redirectCount = file->redirectCount;
        r.refererUrl = file->refererUrl;
        auto* groups = DynamicDownCast<CZnContainerObject>(
            file->FindFirstChild(CZnFtBaseServentGroupGroup::GetThisClass(), true));
        auto* media = groups ? DynamicDownCast<CZnContainerObject>(
                                   groups->FindFirstChild(CZnFtServentGroup_MediaServer::GetThisClass(), true))
                             : nullptr;
        auto* servent = media ? DynamicDownCast<CZnFtBaseServent>(media->GetFirstChild()) : nullptr;
        // -1 stands for no servent, which a test can tell apart from a real state.
        r.serventState = servent ? servent->state : -1;
        // Snapshots are taken after the machine ran: a servent still in TRANSMIT_FAILED waits.
        r.serventWaiting = servent && servent->state == SERVENT_STATE_TRANSMIT_FAILED;
        // These three are rebuilt from the caches each time; appending would count the same
        // packets again on every pass. They therefore show what is held now, while the source
        // history and connection ends keep growing until ResetRecord.
        r.headerHashes.clear();
        r.packets.clear();
        r.completedGroups = 0;
        CZnFtStreamCacheGroup_LiveStream_In* caches = FindLiveInputCacheGroup(file);
        for (CZnObject* c = caches ? caches->GetFirstChild() : nullptr; c; c = caches->GetNextChild(c)) {
            auto* cache = DynamicDownCast<CZnFtStreamCache_In>(c);
            if (!cache)
                continue;
            r.headerHashes.push_back(cache->hashId);
            CZnFtBaseStreamPacketGroupGroup* packetGroups = cache->GetPacketGroups();
            for (CZnObject* g = packetGroups->GetFirstChild(); g; g = packetGroups->GetNextChild(g)) {
                auto* group = static_cast<CZnFtBaseStreamPacketGroup*>(g);
                // Totalled over all the input caches, as the packets are, so after a header change
                // old and new groups count together.
                r.completedGroups += group->GetState() == PACKET_GROUP_STATE_COMPLETED ? 1 : 0;
                for (CZnObject* p = group->GetFirstChild(); p; p = group->GetNextChild(p))
                    if (auto* packet = DynamicDownCast<CZnFtStreamPacket_SingleBuffer>(p)) {
                        const ZnByteBuffer& bytes = packet->GetBuffer();
                        r.packets.emplace_back(bytes.GetReadPointer(), bytes.GetReadPointer() + bytes.GetUnreadCount());
                    }
            }
        }
        g_changed.notify_all();
    }

};

// Lets the global thread create the class from the GetThisClass value given to SetModuleClass.
ZN_IMPLEMENT_DYNCREATE(SourceRecordingTransceiver, CZnFileTransceiverThread)

} // namespace

// One line for a failure message. Sub-phases 0 and 1, three streaming passes and one end of type 2
// with code 404 begin "sub-phases 0 1; streaming passes 3; ends 2/404".
std::string Describe(const SourceRecord& r) {
    std::string out = "sub-phases";
    for (int32_t p : r.mmshSubPhases)
        out += " " + std::to_string(p);
    out += "; streaming passes " + std::to_string(r.streamingPasses) + "; ends";
    for (const auto& [type, code] : r.connectionEnds)
        out += " " + std::to_string(type) + "/" + std::to_string(code);
    out += "; servent state " + std::to_string(r.serventState) + "; redirects " + std::to_string(r.redirectCount) +
           "; headers " + std::to_string(r.headerHashes.size()) + "; packets " + std::to_string(r.packets.size()) +
           "; completed groups " + std::to_string(r.completedGroups) + "; sources";
    // Prints only the latest source list; the empty temporary covers a record without history,
    // where back() would be undefined.
    for (const auto& group : r.sourceHistory.empty() ? std::vector<std::vector<std::u16string>>{} : r.sourceHistory.back())
        for (const std::u16string& url : group)
            out += " " + std::string(url.begin(), url.end());
    return out;
}

void MediaSourceFixture::SetUp() {
    TransceiverFixture::SetUp();
    // The record outlives each fixture, so without this a test would see the previous one's
    // results.
    ResetRecord();
}

void MediaSourceFixture::ResetRecord() {
    const std::lock_guard<std::mutex> guard(g_lock);
    g_record = SourceRecord();
}

void MediaSourceFixture::TearDown() {
    TransceiverFixture::TearDown();
}

bool MediaSourceFixture::StartWithSockets() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // The classes must be set before StartGlobal, which brings the modules up from them. Only the
    // socket pool and the recording transceiver are registered.
    global.ClearModuleClasses();
    global.SetModuleClass(CZnGlobalModuleThread::kCommPool, CZnCommPoolThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, SourceRecordingTransceiver::GetThisClass());
    if (!StartGlobal())
        return false;
    transceiver = static_cast<CZnFileTransceiverThread*>(global.GetModule(CZnGlobalModuleThread::kFileTransceiver));
    return transceiver != nullptr;
}

// Publishes, looks the file up by name to learn its number, then starts it by that number. True
// means that both requests were answered with OK, not that media has arrived; tests wait for that
// with WaitForRecord.
bool MediaSourceFixture::PublishAndStart(const std::u16string& url) {
    std::unique_ptr<CZnParamMessage> published =
        Ask(MSG_PUBLISH_FILE_REQUEST, PublishRequest(url, u"Channel"), MSG_PUBLISH_FILE_RESPONSE);
    if (!published || published->GetParamUInt(PARAM_RESULT_CODE) != FT_RESULT_OK)
        return false;
    // Kept in a local because file refers to one of its entries until the start request is filled.
    const std::vector<CZnParamMessage> files = ListFiles();
    const CZnParamMessage* file = FindByName(files, u"Channel");
    if (!file)
        return false;
    auto* start = new CZnParamMessage;
    start->SetParamUInt(PARAM_FILE_NUMBER, file->GetParamUInt(PARAM_FILE_NUMBER));
    std::unique_ptr<CZnParamMessage> started = Ask(MSG_START_FILE_REQUEST, start, MSG_START_FILE_RESPONSE);
    return started && started->GetParamUInt(PARAM_RESULT_CODE) == FT_RESULT_OK;
}

SourceRecord MediaSourceFixture::Record() {
    const std::lock_guard<std::mutex> guard(g_lock);
    // Returns a copy, which the test can examine while the engine goes on recording.
    return g_record;
}

bool MediaSourceFixture::WaitForRecord(const std::function<bool(const SourceRecord&)>& done,
                                       std::chrono::seconds bound) {
    std::unique_lock<std::mutex> guard(g_lock);
    // The predicate is tested on entry and after each wake, so a record that already fits returns
    // at once. It runs with g_lock held and must look only at its argument; calling Record from it
    // would deadlock. At the time limit the result is its last answer.
    return g_changed.wait_for(guard, bound, [&] { return done(g_record); });
}

} // namespace trx_test
