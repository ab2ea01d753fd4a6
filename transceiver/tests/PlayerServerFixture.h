/*
 * Gives each test its own player server, started in SetUp on a folder of its own and stopped in
 * TearDown. A server that did not come up fails SetUp, so test bodies may use `transceiver` and
 * `port` unchecked.
 */
#pragma once
// A test with the local player server running (see PlayerServerHarness.h).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PlayerServerHarness.h"
#include "core/tests/TempFolder.h"

namespace trx_test {

class PlayerServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<RunningPlayerServer>(folder.Path().string());
        ASSERT_EQ(server->Failure(), "");
        transceiver = server->transceiver;
        port = server->port;
    }
    void TearDown() override { server.reset(); }

    int32_t AddCannedChannel(const CannedSource& source) { return server->AddCannedChannel(source); }
    std::string Url(const std::string& scheme, int32_t channel) const { return server->Url(scheme, channel); }

    // Declared before `server`, hence destroyed after it.
    TempFolder folder;
    std::unique_ptr<RunningPlayerServer> server;
    PlayerServerTransceiver* transceiver = nullptr;
    uint16_t port = 0;
};

} // namespace trx_test
