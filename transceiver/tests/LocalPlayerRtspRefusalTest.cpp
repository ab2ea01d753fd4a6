// A local player that speaks RTSP to the players' server: the engine knows the
// protocol from the request line, has the refusal adapter made for it, and closes
// the connection with the refusal's code, the request read.
#include <gtest/gtest.h>

#include <string>

#include "TransceiverTestGlobal.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"
#include "transceiver/protocols/ZnRtspClientState.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;

class LocalPlayerRtsp : public GlobalRunning {
protected:
    void TearDown() override {
        machine.DoGarbageCollect();
        GlobalRunning::TearDown();
    }

    platform::ManualClock clock{1000, 1'800'000'000'000};
    platform::ScopedClock scopedClock{clock};
    CZnFileTransceiverThread machine;
};

TEST_F(LocalPlayerRtsp, IsTakenAndRefusedWithoutAnswer) {
    auto* player = new CZnFtConnection_BroadcastStream;
    player->m_connectionType = C::TYPE_PASSIVE;
    player->m_transport = C::TRANSPORT_TCP;
    player->SetConnectionState(C::STATE_CONNECTED);
    machine.GetConnectionGroups().AddConnection(player, CZnFtBaseConnectionGroup::GetThisClass());
    const std::string request = "DESCRIBE rtsp://127.0.0.1/1.asf RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    player->AppendReceivedData(reinterpret_cast<const uint8_t*>(request.data()), int32_t(request.size()));
    machine.RunConnectionStateNoLock(player);
    EXPECT_EQ(player->GetStreamState().protocol, STREAM_PROTOCOL_RTSP);
    ASSERT_NE(player->GetAdapter(), nullptr);
    EXPECT_STREQ(player->GetAdapter()->GetName(), "CZnRtspRefusal");
    EXPECT_EQ(player->GetStreamState().errorCode, RTSP_CODE_REFUSED);
    EXPECT_GE(player->GetStreamState().transferPhase, TRANSFER_PHASE_FINALIZE_REQUEST);
    EXPECT_EQ(player->m_receiveBuffer.GetUnreadCount(), 0);
}

} // namespace
} // namespace trx_test
