// The connection list of a file: one record of display texts per servent.
#include "transceiver/ZnFileTransceiverThread.h"

#include <cstdio>
#include <memory>

#include "core/ZnFormatUtils.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnObjectIndexTable.h"
#include "core/ZnParamKeys.h"
#include "kad/ZnKadContact.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"
#include "transceiver/ZnFtFileDetailObject.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServentDetailGroupObject.h"
#include "transceiver/ZnFtServentDetailTexts.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnParamMessageWithDetailObject.h"

using namespace platform;

namespace {

// Answers a query for a live stream's details by filling the container inside the request and
// posting that same object back as the reply. FillFileDetail puts in the file's names and walks
// the servent groups, and FillServentDetail turns each servent into a record of texts and numbers.
// Figures that do not apply to a servent are written as empty texts, and Count makes a zero
// counter blank as well, so a reader cannot tell the two apart.
std::u16string Count(int64_t value) { return value == 0 ? std::u16string() : FormatByteSize(value, FORMAT_SIZE_EXACT); }

} // namespace

// wParam is a key into the message object table, and Take moves the body out of it into this
// function's ownership. A body of another class is destroyed on return and gets no answer; from
// there on, each path replies with a result code, failures included.
LRESULT CZnFileTransceiverThread::OnQueryFileDetailRequest(UINT message, WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
    auto* request = dynamic_cast<CZnParamMessageWithDetailObject*>(body.get());
    if (!request)
        return 0;
    request->GetParam(PARAM_REPLY_WINDOW, true);
    const uint32_t index = request->GetParamUInt(PARAM_FILE_NUMBER, true);
    CZnObject* object = CZnObjectIndexTable::Global().Lookup(nullptr, index);
    auto* file = DynamicDownCast<CZnFtFile_LiveStream>(object);
    // The file pointer is null both for an unknown index and for an object of another class, so
    // the object is tested first to keep the two result codes apart.
    if (!object) {
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NO_OBJECT);
    } else if (!file) {
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_NOT_LIVE_STREAM);
    } else {
        FillFileDetail(file, request->GetDetailObject());
        request->SetParamUInt(PARAM_RESULT_CODE, FT_RESULT_OK);
    }
    // Two request messages share this handler and get the same content; they differ in the id of
    // the answer alone.
    const UINT answer = message == UINT(MSG_QUERY_FILE_DETAIL_REQUEST) ? UINT(MSG_QUERY_FILE_DETAIL_RESPONSE)
                                                                        : UINT(MSG_QUERY_FILE_SERVENT_DETAIL_RESPONSE);
    // Ownership is given up here, and request points into the same object, so neither may be used
    // after this call.
    PostToReplyWindow(body.release(), answer, false);
    return 0;
}

void CZnFileTransceiverThread::FillFileDetail(CZnFtFile_LiveStream* file,
                                              CZnListedContainerObjectWithParamMessage& container) {
    const ZnFtFileTexts texts(*file);
    // An existing detail child is reused, so a container that already has one does not get a
    // second.
    if (auto* detail = DynamicDownCast<CZnFtFileDetailObject>(
            CZnContainerObject::FindOrCreateChild(&container, CZnFtFileDetailObject::GetThisClass()))) {
        detail->GetParamMessage().SetParamString(PARAM_NAME, texts.Name());
        detail->GetParamMessage().SetParamString(PARAM_DISPLAY_NAME, texts.DisplayName());
    }
    // A file without servent groups still gets its names, but no record group is created for it.
    auto* groups = FirstChildOf<CZnFtBaseServentGroupGroup>(file);
    if (!groups)
        return;
    auto* records = DynamicDownCast<CZnFtServentDetailGroupObject>(
        CZnContainerObject::FindOrCreateChild(&container, CZnFtServentDetailGroupObject::GetThisClass()));
    if (!records)
        return;
    for (CZnObject* group = groups->GetFirstChild(); group; group = groups->GetNextChild(group)) {
        auto* servents = DynamicDownCast<CZnFtBaseServentGroup>(group);
        // A child that is not a servent group makes the loop start at null, so the step expression
        // never runs on a null group.
        for (CZnObject* child = servents ? servents->GetFirstChild() : nullptr; child;
             child = servents->GetNextChild(child)) {
            auto* servent = DynamicDownCast<CZnFtBaseServent>(child);
            if (!servent)
                continue;
            auto* record = new CZnListedContainerObjectWithParamMessage;
            records->AddChild(record);
            FillServentDetail(file, servent, record->GetParamMessage());
        }
    }
}

// The numbered keys identify the columns, not the order of writing: 25 and 26 are set before 5,
// and 12 before 11. Columns without a value are still set, to an empty text. Most figures depend
// on the servent being in TRANSMIT_PROCESSING, so one still waiting or already ending shows little
// more than its address, type and status.
void CZnFileTransceiverThread::FillServentDetail(CZnFtFile_LiveStream* file, CZnFtBaseServent* servent,
                                                 CZnParamMessage& record) {
    const int64_t now = platform::Time64();
    const bool transmitting = servent->state == SERVENT_STATE_TRANSMIT_PROCESSING;
    auto* peer = DynamicDownCast<CZnFtServent_Peer>(servent);
    const bool transmittingPeer = transmitting && peer;
    CZnFtConnection_Stream* connection = FindServentStreamConnection(servent);
    const CZnFtStreamCache_In* active = FindActiveInputCache(file);
    // Stays null when the file has no active input stream, which blanks the position and cache age
    // columns further down.
    const CZnFtStreamCache_In* own = active ? FindServentInputCache(servent, *active) : nullptr;
    // Looked up for peers alone, so a contact that is not null also proves peer is not null; the
    // age calculation below relies on that.
    const CZnKadContact* contact = peer ? FirstChildOf<CZnKadContact>(peer) : nullptr;

    // Here the key holds the servent's object index, whereas in the request the same key holds the
    // file's.
    record.SetParamUInt(PARAM_FILE_NUMBER, servent->GetObjectIndex());
    std::u16string address = GetServentAddressText(servent);
    if (m_truncatePeerAddress)
        address = TruncatePeerAddressText(address);
    record.SetParamString(PARAM_SOCKET_ADDRESS, address);
    record.SetParamString(PARAM_SERVENT_COLUMN_1, GetServentTypeText(servent));
    record.SetParamString(PARAM_SERVENT_COLUMN_2, contact ? contact->GetContactInfo().contactId.Format() : u"");
    record.SetParamString(PARAM_SERVENT_COLUMN_3, GetServentStatusText(servent, now));

    std::u16string time;
    // The position comes from the last group sent for a broadcast, and from the servent's own
    // input cache for others. It stays blank until a group has gone out or the cache is ready, so
    // an unset sequence is not shown as a time.
    if (transmitting && active) {
        if (DynamicDownCast<CZnFtServent_Broadcast>(servent)) {
            auto* broadcast = DynamicDownCast<CZnFtConnection_BroadcastStream>(connection);
            if (broadcast && broadcast->broadcast.groupsSent > 0)
                time = FormatDuration(static_cast<uint32_t>(broadcast->broadcast.lastGroupSequence));
        } else if (own && own->IsReady()) {
            time = FormatDuration(static_cast<uint32_t>(own->lastSequence));
        }
    }
    record.SetParamString(PARAM_SERVENT_COLUMN_4, time);

    std::u16string age;
    std::u16string ttl;
    if (contact) {
        // A contact time ahead of the clock counts as no time passed, which keeps the age from
        // falling below the reported one and the remaining life from growing.
        const int64_t since = now > peer->contactTime ? now - peer->contactTime : 0;
        const ZnKadContactInfo& info = contact->GetContactInfo();
        // The contact's reported age and lifetime are carried forward from contactTime. With age
        // 100, lifetime 300 and 50 passed, the age is 150 and 250 remain; once 300 have passed the
        // remaining text is blank, while the age goes on to 400.
        age = FormatDuration(static_cast<uint32_t>(info.age + since), FORMAT_DURATION_NO_SECONDS);
        if (const int64_t left = int64_t(info.timeToLive) - since; left > 0)
            ttl = FormatDuration(static_cast<uint32_t>(left), FORMAT_DURATION_NO_SECONDS);
    }
    record.SetParamString(PARAM_SERVENT_COLUMN_25, age);
    record.SetParamString(PARAM_SERVENT_COLUMN_26, ttl);
    record.SetParamString(PARAM_SERVENT_COLUMN_5, GetServentBufferMapText(servent, active));

    const ZnFtPeerTransferStats none;
    // Servents other than transmitting peers read a default-constructed set of figures, so the
    // columns below need no test of their own. The reference is bound to none in that case, which
    // therefore has to live as long as stats.
    const ZnFtPeerTransferStats& stats = transmittingPeer ? peer->stats : none;
    record.SetParamString(PARAM_SERVENT_COLUMN_6, Count(stats.requestsSent));
    record.SetParamString(PARAM_SERVENT_COLUMN_7, Count(stats.blocksReceived));
    record.SetParamString(PARAM_SERVENT_COLUMN_8, Count(stats.refusalsReceived));
    record.SetParamString(PARAM_SERVENT_COLUMN_9, Count(stats.requestsTimedOut));
    record.SetParamString(PARAM_SERVENT_COLUMN_10, Count(stats.requestsReceived));
    record.SetParamString(PARAM_SERVENT_COLUMN_12, Count(stats.blocksSent));
    int64_t completedOut = stats.acksReceived;
    // A broadcast has no peer figures to read, so its completed count is the number of groups
    // sent, where a peer's is the number of acknowledgements received.
    if (transmitting && DynamicDownCast<CZnFtServent_Broadcast>(servent))
        if (auto* broadcast = DynamicDownCast<CZnFtConnection_BroadcastStream>(connection))
            completedOut = static_cast<int64_t>(broadcast->broadcast.groupsSent);
    record.SetParamString(PARAM_SERVENT_COLUMN_11, Count(completedOut));
    record.SetParamString(PARAM_SERVENT_COLUMN_13, Count(stats.requestsRefused));
    record.SetParamString(PARAM_SERVENT_COLUMN_14, Count(stats.sendsFailed));
    record.SetParamString(PARAM_SERVENT_COLUMN_15, Count(stats.cost));
    record.SetParamString(PARAM_SERVENT_COLUMN_16, Count(stats.score));
    // These two figures live in the connection's stream state, so a transmitting peer whose
    // connection is not found shows them blank.
    const bool rates = transmittingPeer && connection;
    // Column 17 takes peerValueB and column 18 takes peerValueA, the reverse of what the letters
    // suggest.
    record.SetParamString(PARAM_SERVENT_COLUMN_17,
                          rates ? FormatByteCount(connection->GetStreamState().peerValueB, true) : u"");
    record.SetParamString(PARAM_SERVENT_COLUMN_18,
                          rates ? FormatByteCount(connection->GetStreamState().peerValueA, true) : u"");
    std::u16string capacity;
    if (transmittingPeer) {
        char text[32];
        // Scaled down by 1000 with two decimals, so 1500 reads "1.50". Zero reads "0.00" rather
        // than blank, because this text does not go through Count.
        std::snprintf(text, sizeof text, "%.2f", stats.transferCapacity / 1000.0);
        // Widens the text one char at a time, which is enough because the formatted number is
        // plain ASCII.
        capacity.assign(text, text + std::char_traits<char>::length(text));
    }
    record.SetParamString(PARAM_SERVENT_COLUMN_19, capacity);
    // Transport, protocol and connection index need a connection but not a transmitting servent,
    // so they can show while the figures above are still blank.
    record.SetParamString(PARAM_SERVENT_COLUMN_20, connection ? GetTransportText(connection->m_transport) : u"");
    record.SetParamString(PARAM_SERVENT_COLUMN_21,
                          connection ? CZnFtConnection_Stream::GetProtocolDisplayText(connection->GetStreamState().protocol)
                                     : u"");
    // The cache must belong to this servent and be ready; an age of 0 comes out blank through
    // Count.
    record.SetParamString(PARAM_SERVENT_COLUMN_22,
                          transmitting && own && own->IsReady() ? Count(own->age) : u"");
    auto* messages = FirstChildOf<CZnFtBaseMessageGroup>(servent);
    record.SetParamString(PARAM_SERVENT_COLUMN_23,
                          transmitting && messages ? Count(messages->GetCount()) : u"");
    record.SetParamString(PARAM_SERVENT_COLUMN_24, connection ? FormatInt64(connection->GetObjectIndex()) : u"");
}
