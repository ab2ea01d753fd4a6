#pragma once
// The host a test of the adapters of accepted connections (the local player server,
// the Flash endpoint) builds them with: a ProtocolTestHost that also holds the
// live-stream files players name by number, and that runs an accepted connection
// through the transfer phases as the transceiver thread's connection machine does:
// its protocol found from its first bytes, then negotiated and streamed by the
// adapter MakeProtocolAdapter makes for it. No transceiver thread is involved.
#include <memory>
#include <string>
#include <vector>

#include "ProtocolTestHost.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtTransferPhases.h"
#include "transceiver/protocols/ZnFtPlayerServerHost.h"

class CZnFtConnection_Stream;

namespace trx_test {

class PlayerServerTestHost : public ProtocolTestHost,
                             public CZnFtPlayerServerHost,
                             public CZnFtTransferPhases {
public:
    PlayerServerTestHost();
    ~PlayerServerTestHost() override;

    CZnFtPlayerServerHost* GetPlayerServerHost() override { return this; }
    CZnFtFile_LiveStream* FindLiveStreamFileByNumber(int32_t number) const override;
    const std::u16string& GetHomePageUrl() const override { return m_homePageUrl; }

    // A live-stream file with that local id, in that state, held by the host.
    CZnFtFile_LiveStream* AddFile(int32_t localId, int32_t state);
    // An accepted connection in STATE_CONNECTED in a group the host keeps, its
    // protocol still unknown unless given.
    template <class Connection>
    Connection* Accept(int32_t protocol = 0) {
        auto* made = new Connection;
        AddAccepted(made, protocol);
        return made;
    }
    // Runs the connection's phases while a step changes it, as the connection
    // machine does on each of its passes; stops once it leaves STATE_CONNECTED.
    void Run(CZnFtConnection_Stream* connection);
    // Appends the bytes to what the connection received, then runs it.
    void Feed(CZnFtConnection_Stream* connection, const std::string& bytes);

protected:
    // An accepted connection's protocol from the request line it sent.
    int32_t DetermineProtocol(CZnFtConnection_Stream* connection) override;
    CZnFtProtocolAdapter* GetConnectionAdapter(CZnFtConnection_Stream* connection) override;

private:
    void AddAccepted(CZnFtConnection_Stream* connection, int32_t protocol);

    CZnFtBaseFileGroup m_files;
    std::vector<std::unique_ptr<CZnFtBaseConnectionGroup>> m_groups;
    std::u16string m_homePageUrl;
};

} // namespace trx_test
