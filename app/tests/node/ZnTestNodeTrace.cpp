// The test node's trace ("--trace yes"): how each file's peer servents fare, the
// admissions of peers that connect, the contacts a file may try, its stream-header
// requests and its active stream's window, one "file <n> trace ..." line per change.
#include <string>

#include "TestNodeOutput.h"
#include "ZnTestNodeTransceiver.h"
#include "core/ZnObjectIndexTable.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup_Candidate.h"
#include "kad/ZnKadContactGroup_Offline.h"
#include "net/ZnMasterConnection.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtTreeLevels.h"

namespace {

// The number is the file's object index, the one FindFile looks up and ReportFiles prints, so
// trace lines can be matched with the watch lines of the same file.
std::string FilePrefix(const CZnObject& file) { return "file " + std::to_string(file.GetObjectIndex()) + " trace "; }

// The first eight digits of a contact id: enough to tell the nodes of a run apart.
std::string ShortId(const UINT128& id) { return id.FormatAnsi().substr(0, 8); }

// A servent without a contact record gives "-", so the line keeps its number of fields.
std::string ShortContact(const CZnFtBaseServent& servent) {
    const auto* contact = DynamicDownCast<CZnKadContact>(servent.FindFirstChild(CZnKadContact::GetThisClass(), true));
    return contact ? ShortId(contact->GetContactInfo().contactId) : std::string("-");
}

// Where a peer servent is: queued, connecting, negotiating (with the sub-phase),
// streaming, ended (with the error and the attempt) or stopping.
std::string PeerStatus(const CZnFtBaseServent& servent) {
    // Only TRANSMIT_PROCESSING leaves the switch and goes on to the connection; the other states
    // are fully told by the servent itself and return here.
    switch (servent.state) {
    case SERVENT_STATE_QUEUED: return "queued";
    case SERVENT_STATE_TRANSMIT_PROCESSING: break;
    // The attempt is printed counting from one: attemptIndex 0 with three attempts gives "attempt
    // 1/3".
    case SERVENT_STATE_TRANSMIT_SUCCESS:
    case SERVENT_STATE_TRANSMIT_FAILED:
        return "ended type " + std::to_string(servent.transmitErrorType) + " code " +
               std::to_string(servent.transmitErrorCode) + " attempt " + std::to_string(servent.attemptIndex + 1) +
               "/" + std::to_string(servent.attempts.size());
    // This relies on the numeric order of the states: those from STOP_REQUEST upwards print as
    // "stop", and one below it without a case of its own shows as its number.
    default: return servent.state >= SERVENT_STATE_STOP_REQUEST ? "stop" : "state " + std::to_string(servent.state);
    }
    const auto* connections = DynamicDownCast<CZnFtBaseConnectionGroup>(
        servent.FindFirstChild(CZnFtBaseConnectionGroup::GetThisClass(), true));
    // Only the group's first child is looked at. A missing group, an empty one and a first child
    // that is no stream connection all end as "no connection".
    const auto* connection = connections ? DynamicDownCast<CZnFtConnection_Stream>(connections->GetFirstChild()) : nullptr;
    if (!connection)
        return "no connection";
    const std::string transport = connection->m_transport == CZnMasterConnection::TRANSPORT_TCP ? "tcp " : "udp ";
    // The connection's own state comes before the stream's phase, so a phase is printed only once
    // the connection is up.
    if (connection->GetConnectionState() != CZnMasterConnection::STATE_CONNECTED)
        return transport + "connecting " + std::to_string(connection->GetConnectionState());
    const ZnFtStreamConnectionState& stream = connection->GetStreamState();
    if (stream.transferPhase == TRANSFER_PHASE_NEGOTIATING)
        return transport + "negotiating " + std::to_string(stream.negotiateSubPhase);
    if (stream.transferPhase == TRANSFER_PHASE_STREAMING)
        return transport + "streaming";
    return transport + "phase " + std::to_string(stream.transferPhase);
}

} // namespace

// Runs on the watch timer and compares each file with what was printed last, so a state that comes
// and goes between two ticks leaves no line. The last texts are kept apart from those of
// ReportFiles, and neither affects what the other prints.
void CZnTestNodeTransceiver::TraceFiles() {
    // Collects the servents of all files met in this pass and replaces the old map at the end. The
    // keys are addresses, so an entry must not outlive its servent by more than a pass: a later
    // servent at the same address would be compared with a stranger's status.
    std::map<const void*, std::string> seen;
    for (CZnObject* child = GetFiles().GetFirstChild(); child; child = GetFiles().GetNextChild(child)) {
        auto* file = DynamicDownCast<CZnFtFile_LiveStream>(child);
        if (!file)
            continue;
        const std::string prefix = FilePrefix(*file);
        ForEachServent(*file, [&](CZnFtBaseServent& servent, const std::string&) {
            const bool active = DynamicDownCast<CZnFtServent_ActivePeer>(&servent) != nullptr;
            if (!active && !DynamicDownCast<CZnFtServent_PassivePeer>(&servent))
                return;
            // Contact, direction and status form one text, so a change in any of them prints the
            // whole line, for example "1a2b3c4d A tcp negotiating 2" and then "1a2b3c4d A tcp
            // streaming".
            std::string status = ShortContact(servent) + (active ? " A " : " P ") + PeerStatus(servent);
            const auto last = m_tracedServents.find(&servent);
            if (last == m_tracedServents.end() || last->second != status)
                TestNodeSay(prefix + "peer " + status);
            seen[&servent] = std::move(status);
        });
        const auto* candidates = FirstChildOf<CZnKadContactGroup_Candidate>(file);
        const auto* offline = FirstChildOf<CZnKadContactGroup_Offline>(file);
        const std::string contacts = "contacts candidates " + std::to_string(candidates ? candidates->GetCount() : 0) +
                                     " offline " + std::to_string(offline ? offline->GetCount() : 0);
        // A file met for the first time gets an empty text from operator[], which never equals the
        // one built here; its counts are therefore printed at once, even when both are 0.
        if (std::string& last = m_tracedContacts[file->GetObjectIndex()]; last != contacts) {
            TestNodeSay(prefix + contacts);
            last = contacts;
        }
        const CZnFtStreamCache_In* active = FindActiveInputCache(file);
        const bool ready = active && active->IsReady();
        // A new file starts as not ready, so the first line it can print is "active ready 1".
        // Having no active cache counts as not ready too, and losing a ready one prints "active
        // ready 0".
        if (auto [it, added] = m_tracedReady.try_emplace(file->GetObjectIndex(), false); it->second != ready) {
            TestNodeSay(prefix + "active ready " + (ready ? "1" : "0"));
            it->second = ready;
        }
    }
    m_tracedServents = std::move(seen);
}

// The base class does the work; this override looks at the file's input caches before and after it
// and prints what the call changed. With the trace off or no file, `caches` stays null and only
// the base call is left. The result is passed on untouched.
int32_t CZnTestNodeTransceiver::RunLiveStream_CheckSetActiveStream(CZnFtFile_LiveStream* file) {
    const CZnFtStreamCacheGroup_LiveStream_In* caches = s_trace && file ? FindLiveInputCacheGroup(file) : nullptr;
    const int32_t before = caches ? caches->headerRequestConnectionIndex : 0;
    const int32_t result = CZnFileTransceiverThread::RunLiveStream_CheckSetActiveStream(file);
    // The group is looked up anew, so nothing below relies on the earlier pointer having outlived
    // the base call.
    caches = s_trace && file ? FindLiveInputCacheGroup(file) : nullptr;
    // A request shows as a new, nonzero connection index: 0 to 57 or 57 to 60 prints a line, while
    // 57 to 57 or 57 to 0 prints none.
    if (caches && caches->headerRequestConnectionIndex != 0 && caches->headerRequestConnectionIndex != before) {
        // The group holds indexes instead of pointers, so connection and cache are looked up by
        // index and class, and "-" stands for one that is not found. The servent is two levels up:
        // the connection's parent is the connection group and that group's parent the servent, as
        // PeerStatus walks it downwards.
        CZnObject* connection = CZnObjectIndexTable::Global().Lookup(
            nullptr, uint32_t(caches->headerRequestConnectionIndex), CZnFtConnection_ShareStream::GetThisClass());
        const auto* servent =
            connection ? DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, 2))
                       : nullptr;
        const auto* asked = DynamicDownCast<CZnFtStreamCache_In>(CZnObjectIndexTable::Global().Lookup(
            nullptr, uint32_t(caches->headerRequestCacheIndex), CZnFtStreamCache_In::GetThisClass()));
        TestNodeSay(FilePrefix(*file) + "header request " + (servent ? ShortContact(*servent) : std::string("-")) +
                    " " + (asked ? ShortId(asked->hashId) : std::string("-")));
    }
    // The streams the file holds a header of, the current one marked.
    std::string streams;
    for (CZnObject* child = caches ? caches->GetFirstChild() : nullptr; child; child = caches->GetNextChild(child))
        if (const auto* cache = DynamicDownCast<CZnFtStreamCache_In>(child)) {
            if (!streams.empty())
                streams += ' ';
            streams += ShortId(cache->hashId);
            // The current stream is matched by alias id, while the text shows the hash id: two
            // caches with the second one current give "1a2b3c4d 5e6f7a8b*".
            if (cache->aliasId == caches->currentStreamAliasId)
                streams += '*';
        }
    // The text starts out empty for a new file, so nothing is printed until a first cache is
    // there. If the caches go away while the group stays, a bare "streams" line tells it; without
    // the group the last text is kept.
    if (caches && m_tracedStreams[file->GetObjectIndex()] != streams) {
        m_tracedStreams[file->GetObjectIndex()] = streams;
        TestNodeSay(FilePrefix(*file) + "streams " + streams);
    }
    return result;
}

// The base class decides first and its code is printed as it is, then returned, so tracing has no
// say in the admission.
int32_t CZnTestNodeTransceiver::AdmitPassivePeer(CZnFtBaseFile& file, CZnFtConnection_Stream* connection,
                                                 const UINT128& newcomer) {
    const int32_t code = CZnFileTransceiverThread::AdmitPassivePeer(file, connection, newcomer);
    if (s_trace)
        TestNodeSay(FilePrefix(file) + "admit " + ShortId(newcomer) + " " + std::to_string(code));
    return code;
}
