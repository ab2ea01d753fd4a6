// The MMS-over-TCP client alone, built with a test host: the bind it opens with,
// the pings it answers on the way, and the replies that end its negotiation. No
// transceiver thread is involved.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MediaServerChannel.h"
#include "ProtocolTestHost.h"
#include "net/ZnCompletionPortAddress.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/protocols/ZnMmsClient.h"
#include "transceiver/protocols/ZnMmsMessage.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;

// A command as a server sends it.
std::string ServerCommand(uint16_t number, uint32_t word1, const std::vector<uint8_t>& body = {}) {
    ZnByteBuffer bodyBytes;
    bodyBytes.WriteBytes(body.data(), int32_t(body.size()));
    ZnByteBuffer out;
    WriteMmsCommand(out, number, 0, word1, 0, bodyBytes, true, 4);
    return std::string(reinterpret_cast<const char*>(out.GetReadPointer()), size_t(out.GetUnreadCount()));
}

// The command a client sent, read back.
ZnMmsCommand SentCommand(const std::string& bytes) {
    ZnByteBuffer buffer;
    buffer.WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
    ZnMmsMessage message;
    ZnMmsCommand command;
    EXPECT_EQ(ZnMmsMessage::Parse(message, buffer), int32_t(bytes.size()));
    EXPECT_EQ(message.type, MMS_MESSAGE_COMMAND);
    EXPECT_GT(ZnMmsCommand::Parse(command, message.payload), 0);
    return command;
}

class MmsClient : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    // A new channel with its media-server servent and a connected MMS connection.
    void Fresh() {
        client = std::make_unique<CZnMmsClient>(host);
        file = std::make_unique<CZnFtFile_WmsLiveStream>();
        file->sourceUrl = u"mms://media.example/live";
        servent = AddMediaServer(*file);
        connection = new CZnFtConnection_SourceStream;
        connection->m_connectionType = C::TYPE_ACTIVE;
        connection->SetProtocol(STREAM_PROTOCOL_MMS);
        MakeSockAddrIpv4(connection->m_localAddress, 0x7F004801, 40000); // named by the port request
        CZnFileTransceiverThread::GetServentConnectionGroup(servent)->AddChild(connection);
    }

    // Steps the client while a step asks for another pass, as the engine does.
    void Run() {
        for (int pass = 0; pass < 16 && connection->GetStreamState().negotiateStep != NEGOTIATE_STEP_FAILED; ++pass)
            if (client->Negotiate(connection) == 0)
                return;
    }
    void Feed(const std::string& bytes) {
        connection->AppendReceivedData(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
        Run();
    }

    ProtocolTestHost host;
    std::unique_ptr<CZnMmsClient> client;
    std::unique_ptr<CZnFtFile_WmsLiveStream> file;
    CZnFtServent_WindowsMediaServer* servent = nullptr;
    CZnFtConnection_SourceStream* connection = nullptr;
};

TEST_F(MmsClient, BindsWithTheHostsGuidAndAnswersPingsInSequence) {
    Run();
    std::vector<std::string> sent = host.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    const ZnMmsCommand bind = SentCommand(sent[0]);
    EXPECT_EQ(bind.number, MMS_COMMAND_CONNECT);
    EXPECT_EQ(bind.sequence, 0u);
    const std::u16string guid = host.GetClientGuidText().substr(1, 36);
    const std::string guidBytes(reinterpret_cast<const char*>(guid.data()), guid.size() * 2);
    EXPECT_NE(sent[0].find(guidBytes), std::string::npos);
    EXPECT_EQ(connection->GetStreamState().exchangeState, EXCHANGE_STATE_AWAITING_REPLY);

    // A ping ahead of the reply is answered; the reply then moves on to the next request.
    Feed(ServerCommand(MMS_COMMAND_PING, 0) + ServerCommand(MMS_COMMAND_CONNECT, 0, std::vector<uint8_t>(48)));
    sent = host.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(SentCommand(sent[0]).number, MMS_COMMAND_PING);
    EXPECT_EQ(SentCommand(sent[0]).sequence, 1u);
    EXPECT_EQ(SentCommand(sent[1]).number, MMS_COMMAND_PROTOCOL);
    EXPECT_EQ(SentCommand(sent[1]).sequence, 2u);
    EXPECT_NE(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_FAILED);
}

TEST_F(MmsClient, ARefusedOrUnexpectedBindReplyEndsTheNegotiation) {
    struct Case {
        const char* what;
        std::string reply;
        int32_t code;
    };
    const Case cases[] = {
        {"a failing result code", ServerCommand(MMS_COMMAND_CONNECT, 0x80070005u), 20003},
        {"another command", ServerCommand(MMS_COMMAND_OPEN_FILE, 0), 20003},
        {"a data packet where the reply belongs", std::string("\x01\0\0\0\x04\0\x08\0", 8), 20008},
        {"a data packet shorter than its header", std::string("\x01\0\0\0\x04\0\x07\0", 8), 20002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Run();
        host.TakeSent();
        Feed(c.reply);
        EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_FAILED);
        EXPECT_EQ(servent->transmitErrorType, TRANSMIT_ERROR_TYPE_UNRECOVERABLE);
        EXPECT_EQ(servent->transmitErrorCode, c.code);
        EXPECT_TRUE(host.TakeSent().empty());
    }
}

} // namespace
} // namespace trx_test
