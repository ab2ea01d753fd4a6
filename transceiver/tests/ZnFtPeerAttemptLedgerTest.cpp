// What peers may make this node do: attempts to the addresses their records
// name, and candidates taken from each of them.
#include <gtest/gtest.h>

#include <string>

#include "core/ZnVariant.h"
#include "transceiver/ZnFtCandidateIntake.h"
#include "transceiver/ZnFtPeerAttemptLedger.h"

namespace {

using Ledger = CZnFtPeerAttemptLedger;

CZnVariant Ipv4(uint32_t address)
{
    CZnVariant value;
    value.SetUInt(address);
    return value;
}

ZnFtPeerAttemptTarget Target(uint32_t ipv4, int32_t port, bool udp = false)
{
    ZnFtPeerAttemptTarget target;
    EXPECT_TRUE(Ledger::MakeTarget(Ipv4(ipv4), port, udp, target));
    return target;
}

constexpr uint32_t kVictim = 0x7F000101;
constexpr uint32_t kOther = 0x7F000102;

TEST(PeerAttemptLedger, AHostThatNeverAnsweredGetsFourAttemptsThenOneEveryTwentySeconds)
{
    Ledger ledger;
    int64_t now = 1000;
    int32_t port = 5000;
    // Fresh ports and both transports: the host's budget is one.
    for (int i = 0; i < Ledger::kHostBurst; ++i)
        EXPECT_TRUE(ledger.TryBegin(Target(kVictim, port++, i % 2 == 1), now)) << i;
    EXPECT_FALSE(ledger.TryBegin(Target(kVictim, port++), now));
    EXPECT_FALSE(ledger.TryBegin(Target(kVictim, port++, true), now + Ledger::kHostRefillMs - 1));
    EXPECT_TRUE(ledger.TryBegin(Target(kOther, 5000), now)) << "another host has a budget of its own";
    now += Ledger::kHostRefillMs;
    EXPECT_TRUE(ledger.TryBegin(Target(kVictim, port++), now));
    EXPECT_FALSE(ledger.TryBegin(Target(kVictim, port++), now));
    // Over ten minutes: one attempt every 20 s, however many are asked for.
    int32_t taken = 0;
    for (int64_t t = now + 1000; t <= now + 600000; t += 1000)
        taken += ledger.TryBegin(Target(kVictim, 6000 + int32_t(t / 1000) % 1000), t) ? 1 : 0;
    EXPECT_EQ(taken, 30);
}

TEST(PeerAttemptLedger, PortsOthersNameForAHostDoNotHoldOffTheAddressKadOrTheHostItselfNamed)
{
    Ledger ledger;
    int64_t now = 1000;
    // A peer names the host with many ports it is not at: they use up the budget.
    int32_t fake = 20000;
    while (ledger.TryBegin(Target(kVictim, fake++), now)) {
    }
    const ZnFtPeerAttemptTarget real = Target(kVictim, 5000);
    EXPECT_FALSE(ledger.TryBegin(real, now)) << "a port only a peer named shares the host's budget";
    ledger.Vouch(real, now);
    EXPECT_TRUE(ledger.TryBegin(real, now));
    // A vouched address keeps its own back-off, and vouched addresses of one host
    // share a budget of the same size.
    ledger.NoteEnd(real, false, now);
    EXPECT_FALSE(ledger.TryBegin(real, now + Ledger::kFirstWaitMs - 1));
    int32_t vouched = 0;
    for (int32_t port = 6000; port < 6100; ++port) {
        ledger.Vouch(Target(kVictim, port), now);
        vouched += ledger.TryBegin(Target(kVictim, port), now) ? 1 : 0;
    }
    EXPECT_EQ(vouched, Ledger::kHostBurst - 1);
    EXPECT_FALSE(ledger.TryBegin(Target(kVictim, fake), now + 1000)) << "the other budget did not refill";
}

TEST(PeerAttemptLedger, AnAddressThatDidNotAnswerWaitsLongerEachTimeAndOneThatAnsweredIsFree)
{
    Ledger ledger;
    const ZnFtPeerAttemptTarget silent = Target(kVictim, 5000);
    int64_t now = 1000;
    for (const int64_t wait : {30000, 60000, 120000, 240000}) {
        ASSERT_TRUE(ledger.TryBegin(silent, now));
        ledger.NoteEnd(silent, false, now);
        EXPECT_FALSE(ledger.TryBegin(silent, now + wait - 1)) << wait;
        now += wait;
    }
    EXPECT_TRUE(ledger.TryBegin(silent, now));

    // A peer that answers is tried as often as the servents like, beyond any budget.
    const ZnFtPeerAttemptTarget peer = Target(kOther, 7000);
    ASSERT_TRUE(ledger.TryBegin(peer, now));
    ledger.NoteEnd(peer, true, now);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(ledger.TryBegin(peer, now)) << i;
    // Until it stops answering.
    ledger.NoteEnd(peer, false, now);
    EXPECT_FALSE(ledger.TryBegin(peer, now + 1000));
}

TEST(PeerAttemptLedger, AHostFullOfWaitingAddressesTakesNoNewOne)
{
    Ledger ledger;
    const int64_t now = 1000;
    for (int32_t port = 1; port <= int32_t(Ledger::kMaxAddressesPerHost); ++port)
        ledger.NoteEnd(Target(kVictim, port), false, now);
    EXPECT_FALSE(ledger.TryBegin(Target(kVictim, 9999), now)) << "forgetting a waiting address would free it";
    // Once they no longer wait, the quietest makes room.
    EXPECT_TRUE(ledger.TryBegin(Target(kVictim, 9999), now + Ledger::kFirstWaitMs));
    ZnFtPeerAttemptTarget none;
    EXPECT_FALSE(Ledger::MakeTarget(Ipv4(kVictim), 0, false, none));
    EXPECT_FALSE(Ledger::MakeTarget(CZnVariant(std::u16string(u"host")), 80, false, none));
}

TEST(CandidateIntake, EachSenderHasABudgetPerChannel)
{
    CZnFtCandidateIntake intake;
    const UINT128 channel(1, 2), otherChannel(3, 4);
    const std::string sender = std::string("\4\177\0\0\3", 5), otherSender = std::string("\4\177\0\0\4", 5);
    int64_t now = 1000;
    for (int i = 0; i < CZnFtCandidateIntake::kBurst; ++i)
        ASSERT_TRUE(intake.TryTake(channel, sender, now)) << i;
    EXPECT_FALSE(intake.TryTake(channel, sender, now));
    EXPECT_TRUE(intake.TryTake(otherChannel, sender, now));
    EXPECT_TRUE(intake.TryTake(channel, otherSender, now));
    EXPECT_FALSE(intake.TryTake(channel, sender, now + CZnFtCandidateIntake::kRefillMs - 1));
    now += CZnFtCandidateIntake::kRefillMs;
    EXPECT_TRUE(intake.TryTake(channel, sender, now));
    EXPECT_FALSE(intake.TryTake(channel, sender, now));
    EXPECT_FALSE(intake.TryTake(channel, std::string(), now)) << "a connection of no known host";
}

} // namespace
