/*
 * Lets a test driver on another thread work inside the running transceiver and prints what its
 * tests wait for. Driver calls arrive as thread messages through ProcessWindowMessage, which also
 * turns search reports and offered peer lists into output lines and leaves the rest to the base
 * class. A watch timer takes a fresh view of each live-stream file and prints where it differs
 * from the stored one. Views and files are used on the transceiver's thread without a lock; the
 * application profile is read under its own guard.
 */
#include "ZnTestNodeTransceiver.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "TestNodeCall.h"
#include "TestNodeOutput.h"
#include "TestNodeStream.h"
#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnParamMessageWithContactList.h"
#include "kad/ZnParamMessageWithKeyword.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtSwarmMessages.h"

using namespace platform;

ZN_IMPLEMENT_DYNCREATE(CZnTestNodeTransceiver, CZnFileTransceiverThread)

namespace {

// The first child of `parent` of class T, or null.
template <class T>
T* ChildOf(const CZnContainerObject* parent) {
    // A null parent simply yields null, so lookups can be nested without a check at each level, as
    // ViewOf does from file to servent groups to peers.
    for (CZnObject* child = parent ? parent->GetFirstChild() : nullptr; child; child = parent->GetNextChild(child))
        if (T* found = DynamicDownCast<T>(child))
            return found;
    return nullptr;
}

// A group that is not there counts as 0, and so does a file without servent groups.
template <class T>
int32_t CountServents(const CZnFtBaseServentGroupGroup* servents) {
    const T* group = ChildOf<T>(servents);
    return group ? group->GetCount() : 0;
}

} // namespace

// The cast also gives null when the module registered there is of another class, so a caller has
// one case to check.
CZnTestNodeTransceiver* CZnTestNodeTransceiver::Get() {
    return dynamic_cast<CZnTestNodeTransceiver*>(
        GetGlobalModuleThread().GetModule(CZnGlobalModuleThread::kFileTransceiver));
}

// The call is moved into the posted lambda, not referred to: after a wait that timed out it may
// still run, when the caller's own copy would be gone.
bool CZnTestNodeTransceiver::RunAndWait(Call call, int32_t waitMs) {
    CZnTestNodeTransceiver* transceiver = Get();
    return transceiver && RunTestNodeCallAndWait(
                              transceiver, kCallMessage, [transceiver, call = std::move(call)] { call(*transceiver); },
                              waitMs);
}

// The watch timer is set only after the base class has started, and a timer that cannot be set
// makes the whole start fail, since without it no change would be reported.
bool CZnTestNodeTransceiver::InternalStart() {
    return CZnFileTransceiverThread::InternalStart() && SetTimer(kWatchTimer, kWatchPeriodMs) != 0;
}

LRESULT CZnTestNodeTransceiver::OnTimer(UINT message, UINT_PTR timerId, LPARAM lParam, bool& handled) {
    if (int32_t(timerId) != kWatchTimer)
        return CZnFileTransceiverThread::OnTimer(message, timerId, lParam, handled);
    // The files are left alone until the global module runs; the Kad state below is checked on
    // every tick regardless.
    if (IsGlobalModuleRunning()) {
        ReportFiles(false);
        if (s_trace)
            TraceFiles();
    }
    // The inner block ends the read lock before anything is printed, so slow output does not hold
    // up writers of the profile.
    int32_t kadState = 0;
    {
        const ZnAppProfile& profile = GetAppProfile();
        const auto guard = profile.LockForReading();
        kadState = profile.GetNetworkState();
    }
    // The stored state starts at -1, so a first state of 0 counts as a change and is printed too.
    if (kadState != m_reportedKadState) {
        m_reportedKadState = kadState;
        TestNodeSay("kad state " + std::to_string(kadState));
    }
    return 0;
}

// The cases here apply only to messages without a window, those posted to the thread itself; a
// window message that happens to have the same number goes on to the base class.
bool CZnTestNodeTransceiver::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                  LRESULT& result, uint32_t mapId) {
    if (hwnd == 0 && message == kCallMessage) {
        RunTestNodeCall(wParam);
        result = 0;
        return true;
    }
    if (hwnd == 0 && (message == UINT(MSG_REPORT_SEARCH_FILE_RESULT_REQUEST) || message == kSearchDoneMessage)) {
        // wParam is the object's index in the message table. Take hands the object over, and the
        // unique_ptr frees it on leaving the block. When there is no object nothing is printed,
        // but the message still counts as handled and does not reach the base class.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        if (body && message == kSearchDoneMessage)
            TestNodeSay("search " + std::to_string(body->GetParamUInt(PARAM_COOKIE)) + " done");
        else if (body)
            ReportFoundFiles(body.get());
        result = 0;
        return true;
    }
    if (hwnd == 0 && message == UINT(MSG_INSERT_PEER_LIST_REQUEST)) {
        // Peers offered to a file (by a Kad source search, or the driver's "peers"):
        // each is named, then the request goes on as it came.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        if (const auto* list = dynamic_cast<const CZnParamMessageWithContactList*>(body.get())) {
            const std::string prefix = "file " + std::to_string(list->GetParamUInt(PARAM_FILE_HASH)) + " peer list ";
            for (const ZnKadContactInfo& contact : list->GetContacts())
                TestNodeSay(prefix + contact.contactId.FormatAnsi());
        }
        // The body was taken out of the table to be read, so it must be stored again and the
        // message must carry the new index. The release keeps the unique_ptr from freeing an
        // object that now belongs to the table.
        wParam = WPARAM(GetMessageObjectTable().Store(body.release()));
    }
    return CZnFileTransceiverThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

// Only reads the report, which stays with the caller. A report of another class, or one whose
// keyword has no file group, prints nothing.
void CZnTestNodeTransceiver::ReportFoundFiles(CZnParamMessage* report) {
    auto* found = dynamic_cast<CZnParamMessageWithKeyword*>(report);
    CZnKadFileGroup* files = found ? found->GetKeyword().GetFileGroup(false) : nullptr;
    if (!files)
        return;
    std::vector<CZnObject*> aliases;
    files->CollectMatching(aliases, CZnKadFileAlias::GetThisClass(), false, false, true, -1);
    for (CZnObject* object : aliases) {
        // The static cast rests on CollectMatching having been asked for this class only.
        const auto* alias = static_cast<const CZnKadFileAlias*>(object);
        TestNodeSay("found " + std::to_string(found->GetParamUInt(PARAM_COOKIE)) + " " + alias->fileHash.FormatAnsi() + " " + platform::Utf16ToUtf8(alias->fileName) + " " +
                    platform::Utf16ToUtf8(alias->ownerName));
    }
}

// The search ends at the first file with that index; if it is no live-stream file the answer is
// null.
CZnFtFile_LiveStream* CZnTestNodeTransceiver::FindFile(uint32_t fileNumber) {
    for (CZnObject* child = GetFiles().GetFirstChild(); child; child = GetFiles().GetNextChild(child))
        if (child->GetObjectIndex() == fileNumber)
            return DynamicDownCast<CZnFtFile_LiveStream>(child);
    return nullptr;
}

// Fills a new view from the file and changes neither the file nor `last`, which serves only to
// carry over a digest.
ZnTestNodeFileView CZnTestNodeTransceiver::ViewOf(CZnFtFile_LiveStream& file, const ZnTestNodeFileView& last) {
    ZnTestNodeFileView view;
    view.state = CZnFtBaseFile::GetStateName(file.state);
    // The watch runs five times a second on every node of a crowd: the header's
    // digest is kept while the header object stays (a new stream brings a new one).
    if (const CZnFtStreamHeader_Asf* header = ActiveHeader(file)) {
        const ZnByteBuffer& bytes = header->GetInfo().rawHeader;
        view.headerObject = header->GetObjectIndex();
        view.headerSize = bytes.GetUnreadCount();
        // Object and size must both match for the old digest to be kept: the same object grown
        // from 5000 to 5200 bytes is digested again.
        view.header = view.headerObject == last.headerObject && view.headerSize == last.headerSize
                          ? last.header
                          : DescribeBytes(bytes.GetReadPointer(), bytes.GetUnreadCount());
    }
    // The null callback asks for nothing but the number of groups.
    view.groups = ForEachCompletedGroup(file, nullptr);
    const auto* servents = ChildOf<CZnFtBaseServentGroupGroup>(&file);
    view.servers = CountServents<CZnFtServentGroup_MediaServer>(servents);
    view.peers = CountServents<CZnFtServentGroup_Peer>(servents);
    view.players = CountServents<CZnFtServentGroup_Broadcast>(servents);
    std::vector<UINT128> nodes;
    // A peer servent without a contact record is counted in `peers` but adds nothing here, so
    // `nodes` can be 0 while `peers` is not.
    if (const auto* peers = ChildOf<CZnFtServentGroup_Peer>(servents))
        for (CZnObject* child = peers->GetFirstChild(); child; child = peers->GetNextChild(child))
            if (const auto* contact = ChildOf<CZnKadContact>(DynamicDownCast<CZnFtBaseServent>(child)))
                nodes.push_back(contact->GetContactInfo().contactId);
    // std::unique drops only equal neighbours, hence the sort: contacts B, A, B become A, B, B and
    // leave 2 nodes, while `peers` says 3.
    std::sort(nodes.begin(), nodes.end());
    view.nodes = int32_t(std::unique(nodes.begin(), nodes.end()) - nodes.begin());
    view.sources = CountSourceAnnouncements(ChildOf<CZnFtBaseMessageGroup>(&file));
    // The default of -1 stays when the attribute is absent, which keeps "unknown" apart from an
    // audience of 0.
    if (const ZnFtAliasValue audience = GetAliasAttribute(&file, ZN_ALIAS_ATTR_AUDIENCE); audience.present)
        view.audience = audience.value;
    view.previousRound = file.previousRoundSources;
    view.currentRound = file.currentRoundSources;
    view.details = file.detailResults;
    return view;
}

// Walks two levels, the file's servent groups and the servents in each. The next sibling is asked
// for after `each` returns, so the callback must not remove the servent it is given.
void CZnTestNodeTransceiver::ForEachServent(
    CZnFtFile_LiveStream& file, const std::function<void(CZnFtBaseServent&, const std::string& contact)>& each) {
    const auto* groups = ChildOf<CZnFtBaseServentGroupGroup>(&file);
    for (CZnObject* g = groups ? groups->GetFirstChild() : nullptr; g; g = groups->GetNextChild(g)) {
        const auto* group = DynamicDownCast<CZnContainerObject>(g);
        for (CZnObject* child = group ? group->GetFirstChild() : nullptr; child; child = group->GetNextChild(child)) {
            auto* servent = DynamicDownCast<CZnFtBaseServent>(child);
            if (!servent)
                continue;
            const auto* contact = ChildOf<CZnKadContact>(servent);
            each(*servent, contact ? contact->GetContactInfo().contactId.FormatAnsi() : std::string());
        }
    }
}

void CZnTestNodeTransceiver::ReportFiles(bool all) {
    for (CZnObject* child = GetFiles().GetFirstChild(); child; child = GetFiles().GetNextChild(child)) {
        auto* file = DynamicDownCast<CZnFtFile_LiveStream>(child);
        if (!file)
            continue;
        const uint32_t number = file->GetObjectIndex();
        // Keeps the stored view of a known file and adds a default one for a new file. A new file
        // thus prints its state in any case, but its counts only where they differ from the
        // defaults: 0 groups or an audience of -1 stay silent.
        auto [it, added] = m_reported.try_emplace(number);
        const ZnTestNodeFileView now = ViewOf(*file, it->second);
        ZnTestNodeFileView& last = it->second;
        const std::string prefix = "file " + std::to_string(number) + " ";
        if (all || added || now.state != last.state)
            TestNodeSay(prefix + "state " + platform::Utf16ToUtf8(now.state));
        // A header that disappears prints nothing, not even with `all`, but the empty text is
        // stored below, so the same header coming back is printed again.
        if (!now.header.empty() && (all || now.header != last.header))
            TestNodeSay(prefix + "header " + now.header);
        if (all || now.groups != last.groups)
            TestNodeSay(prefix + "groups " + std::to_string(now.groups));
        if (all || now.servers != last.servers || now.peers != last.peers || now.players != last.players ||
            now.nodes != last.nodes)
            TestNodeSay(prefix + "servents servers " + std::to_string(now.servers) + " peers " +
                        std::to_string(now.peers) + " players " + std::to_string(now.players) + " nodes " +
                        std::to_string(now.nodes));
        if (all || now.sources != last.sources)
            TestNodeSay(prefix + "sources " + std::to_string(now.sources));
        if (all || now.audience != last.audience || now.previousRound != last.previousRound ||
            now.currentRound != last.currentRound || now.details != last.details)
            TestNodeSay(prefix + "audience " + std::to_string(now.audience) + " rounds " +
                        std::to_string(now.previousRound) + " " + std::to_string(now.currentRound) + " details " +
                        std::to_string(now.details));
        // Stored whether or not a line was printed; the header object and size in it are what lets
        // the next ViewOf skip the digest.
        last = now;
    }
}
