#pragma once
// The host a protocol test builds its adapter with: what the adapter sends is kept
// as bytes instead of going to a comm pool, and what it files (a stream header, ASF
// data packets) goes into the channel's caches as on the transceiver thread.
#include <string>
#include <utility>
#include <vector>

#include "transceiver/protocols/ZnFtProtocolHost.h"

namespace trx_test {

class ProtocolTestHost : public CZnFtProtocolHost {
public:
    bool SendBuffer(CZnMasterConnection* connection, ZnByteBuffer& buffer, bool flag1, bool flag2) override;
    bool SendParamMessage(CZnMasterConnection* connection, const CZnParamMessage& message, bool flag1,
                          bool flag2) override;
    bool SendHttpRequest(CZnMasterConnection* connection, const CZnHttpRequest& request) override;
    bool SendHttpResponse(CZnMasterConnection* connection, const CZnHttpResponse& response) override;
    const std::u16string& GetClientGuidText() override { return m_guid; }
    bool TakeStreamHeader(CZnFtConnection_Stream* connection, const ZnByteBuffer& header) override;
    bool InsertAsfPacket(CZnFtBaseConnection* connection, ZnByteBuffer& bytes, int32_t originalSequence) override;

    // What was sent since the last call, one entry per send.
    std::vector<std::string> TakeSent() { return std::exchange(m_sent, {}); }

private:
    std::vector<std::string> m_sent;
    std::u16string m_guid = u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
};

} // namespace trx_test
