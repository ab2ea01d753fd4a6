/*
 * Drives an accepted connection through its transfer phases by direct calls from the test.
 * AddAccepted readies the connection and files it in a group; Feed appends bytes and calls Run,
 * which repeats RunTransferPhase until a pass changes nothing. The overrides at the end supply the
 * protocol, sniffed from the received bytes if it was not given, and the adapter, which can be
 * made only once the protocol is known.
 */
#include "PlayerServerTestHost.h"

#include <gtest/gtest.h>

#include <span>

#include "net/ZnMasterConnection.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtRequestSniffer.h"
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

namespace trx_test {

using C = CZnMasterConnection;

PlayerServerTestHost::PlayerServerTestHost() : m_homePageUrl(CZnFileTransceiverThread::kDefaultHomePageUrl) {}

PlayerServerTestHost::~PlayerServerTestHost() {
    // Connections still waiting go before the files that hold the attached ones.
    m_groups.clear();
}

CZnFtFile_LiveStream* PlayerServerTestHost::FindLiveStreamFileByNumber(int32_t number) const {
    // Children that are not live streams cast to null and are skipped; if two files share a
    // number, the first one added to the walk's order wins.
    for (CZnObject* child = m_files.GetFirstChild(); child; child = m_files.GetNextChild(child))
        if (auto* file = DynamicDownCast<CZnFtFile_LiveStream>(child); file && file->localId == number)
            return file;
    return nullptr;
}

CZnFtFile_LiveStream* PlayerServerTestHost::AddFile(int32_t localId, int32_t state) {
    auto* made = new CZnFtFile_WmsLiveStream;
    made->localId = localId;
    made->state = state;
    // Without the pin the thread's group holds: the file goes with the host, not
    // through the removable-object list that only a running module thread empties.
    m_files.AddChild(made);
    return made;
}

void PlayerServerTestHost::AddAccepted(CZnFtConnection_Stream* connection, int32_t protocol) {
    auto* group = new CZnFtBaseConnectionGroup;
    m_groups.push_back(std::unique_ptr<CZnFtBaseConnectionGroup>(group));
    connection->m_connectionType = C::TYPE_PASSIVE;
    connection->m_transport = C::TRANSPORT_TCP;
    connection->SetProtocol(protocol);
    connection->SetConnectionState(C::STATE_CONNECTED);
    group->AddChild(connection);
}

void PlayerServerTestHost::Run(CZnFtConnection_Stream* connection) {
    // The changed mark is cleared before each pass, so IsChanged tells of that pass alone. A
    // connection that still changes on the 1000th pass fails the test instead of hanging it.
    for (int pass = 0; pass < 1000; ++pass) {
        connection->ClearChanged();
        if (connection->GetConnectionState() != C::STATE_CONNECTED || RunTransferPhase(connection) == 0 ||
            !connection->IsChanged())
            return;
    }
    ADD_FAILURE() << "the connection never settled";
}

void PlayerServerTestHost::Feed(CZnFtConnection_Stream* connection, const std::string& bytes) {
    connection->AppendReceivedData(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
    Run(connection);
}

int32_t PlayerServerTestHost::DetermineProtocol(CZnFtConnection_Stream* connection) {
    // A protocol given to Accept skips the sniffing and goes straight to negotiation, even with no
    // bytes received.
    if (connection->GetStreamState().protocol == STREAM_PROTOCOL_UNKNOWN) {
        const ZnByteBuffer& buffer = connection->m_receiveBuffer;
        if (buffer.IsEmpty())
            return 0;
        // The sniffer gets a read-only view, so the request stays in the buffer for the adapter to
        // read. If the protocol is still unknown, the next call sniffs all the unread bytes again.
        connection->SetProtocol(
            SniffRequestProtocol(std::span<const uint8_t>(buffer.GetReadPointer(), size_t(buffer.GetUnreadCount()))));
        if (connection->GetStreamState().protocol == STREAM_PROTOCOL_UNKNOWN)
            return 0;
    }
    connection->SetTransferPhase(TRANSFER_PHASE_NEGOTIATING);
    return 1;
}

// Null while the protocol is unknown. Once made, the adapter is kept on the connection, so later
// phases get the same one.
CZnFtProtocolAdapter* PlayerServerTestHost::GetConnectionAdapter(CZnFtConnection_Stream* connection) {
    if (!connection->GetAdapter() && connection->GetStreamState().protocol != STREAM_PROTOCOL_UNKNOWN)
        connection->SetAdapter(
            MakeProtocolAdapter(*this, connection->GetStreamState().protocol, connection->m_connectionType));
    return connection->GetAdapter();
}

} // namespace trx_test
