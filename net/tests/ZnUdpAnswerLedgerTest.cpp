// The per-source account of what a UDP listener may send in answer to claimed addresses.
#include "net/ZnUdpAnswerLedger.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/ZnSockAddrUtils.h"

namespace {

const std::vector<uint8_t> kVictim = MakeIpv4SockAddr(0xC0000201, 4000);

// Whatever mix of datagrams and answers a source produces, what it is sent never
// exceeds what it sent by more than the overdraft.
TEST(ZnUdpAnswerLedger, AnswersNeverExceedWhatTheSourceSentByMoreThanTheOverdraft)
{
    struct Case {
        const char* what;
        size_t requestBytes;
        size_t answerBytes;
    };
    const Case cases[] = {
        {"small request, larger accept", 25, 70},
        {"small request, long refusal", 25, 110},
        {"packed datagram, small answer", 2000, 70},
    };
    for (const Case& c : cases) {
        ZnUdpAnswerLedger ledger;
        size_t received = 0, sent = 0;
        for (uint32_t i = 0; i < 1000; ++i) {
            ledger.OnReceived(kVictim, c.requestBytes, 1000 + i);
            received += c.requestBytes;
            if (ledger.TryAnswer(kVictim, c.answerBytes, false, 1000 + i))
                sent += c.answerBytes;
            ASSERT_LE(sent, received + ZnUdpAnswerLedger::kOverdraft) << c.what;
        }
        // A source that sends at least as much as it is answered is always answered.
        if (c.requestBytes >= c.answerBytes)
            EXPECT_EQ(sent, 1000 * c.answerBytes) << c.what;
        else
            EXPECT_GE(sent + 2 * c.answerBytes, received) << c.what;
    }
}

TEST(ZnUdpAnswerLedger, FirstAnswersGoAndPortsShareTheirHostsAccount)
{
    ZnUdpAnswerLedger ledger;
    // A peer opening several streams at once gets every accept, though each is larger
    // than its request.
    for (uint32_t i = 0; i < 8; ++i) {
        ledger.OnReceived(kVictim, 25, 1000);
        EXPECT_TRUE(ledger.TryAnswer(kVictim, 70, false, 1000)) << i;
    }
    // Answers that would overdraw the account further are held back, whichever port of
    // the host they go to.
    const std::vector<uint8_t> otherPort = MakeIpv4SockAddr(0xC0000201, 4001);
    ledger.OnReceived(otherPort, 25, 1001);
    EXPECT_TRUE(ledger.TryAnswer(otherPort, 600, false, 1001));
    ledger.OnReceived(kVictim, 25, 1001);
    EXPECT_FALSE(ledger.TryAnswer(kVictim, 600, false, 1001));
    EXPECT_EQ(ledger.GetWithheldCount(), 1u);
    // Another host has its own account.
    const std::vector<uint8_t> other = MakeIpv4SockAddr(0xC0000202, 4000);
    ledger.OnReceived(other, 25, 1001);
    EXPECT_TRUE(ledger.TryAnswer(other, 600, false, 1001));
    // The overdrawn host is answered again once it has sent enough.
    ledger.OnReceived(kVictim, 600, 1002);
    EXPECT_TRUE(ledger.TryAnswer(kVictim, 600, false, 1002));
    // An address of no known family is never answered.
    EXPECT_FALSE(ledger.TryAnswer(std::vector<uint8_t>(3, 0), 10, false, 1002));
}

TEST(ZnUdpAnswerLedger, RefusalsAreLimitedPerSecondPerSource)
{
    ZnUdpAnswerLedger ledger;
    const std::vector<uint8_t> other = MakeIpv4SockAddr(0xC0000202, 4000);
    ledger.OnReceived(kVictim, 100000, 5000);
    ledger.OnReceived(other, 100000, 5000);
    uint32_t refused = 0;
    for (int i = 0; i < 20; ++i)
        refused += ledger.TryAnswer(kVictim, 40, true, 5000 + uint32_t(i)) ? 1 : 0;
    EXPECT_EQ(refused, ZnUdpAnswerLedger::kRefusalsPerSecond);
    EXPECT_TRUE(ledger.TryAnswer(kVictim, 40, false, 5100)); // accepts are not refusals
    EXPECT_TRUE(ledger.TryAnswer(other, 40, true, 5100));
    EXPECT_TRUE(ledger.TryAnswer(kVictim, 40, true, 6000)); // the next second
}

TEST(ZnUdpAnswerLedger, TableOfSourcesStaysBounded)
{
    ZnUdpAnswerLedger ledger(64);
    std::mt19937 random(7);
    for (uint32_t i = 0; i < 10000; ++i) {
        const std::vector<uint8_t> source = MakeIpv4SockAddr(random(), 1);
        ledger.OnReceived(source, 30, i);
        ledger.TryAnswer(source, 20, false, i);
        ASSERT_LE(ledger.GetSourceCount(), 64u);
    }
}

// Workers book the datagrams of many hosts at once; every host's bound holds as it
// does for one thread, and hosts that share a shard keep their own accounts.
TEST(ZnUdpAnswerLedger, ConcurrentBookingKeepsEachHostsBound)
{
    ZnUdpAnswerLedger ledger;
    constexpr int kThreads = 4;
    constexpr uint32_t kHostsPerThread = 40;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(uint32_t(t) + 1);
            std::vector<size_t> received(kHostsPerThread), sent(kHostsPerThread);
            for (uint32_t i = 0; i < 4000; ++i) {
                const uint32_t host = random() % kHostsPerThread;
                const std::vector<uint8_t> source = MakeIpv4SockAddr(0xC0000200u + uint32_t(t) * kHostsPerThread + host, 1);
                const size_t request = 20 + random() % 40;
                const size_t answer = 20 + random() % 80;
                ledger.OnReceived(source, request, 1000 + i);
                received[host] += request;
                if (ledger.TryAnswer(source, answer, false, 1000 + i))
                    sent[host] += answer;
                if (sent[host] > received[host] + ZnUdpAnswerLedger::kOverdraft) {
                    failures[size_t(t)] = "host " + std::to_string(host) + " overdrawn";
                    return;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
    EXPECT_EQ(ledger.GetSourceCount(), size_t(kThreads) * kHostsPerThread);
}

} // namespace
