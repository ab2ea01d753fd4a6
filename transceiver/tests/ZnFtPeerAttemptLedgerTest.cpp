// What peers may make this node do: attempts to the addresses their records
// name, and candidates taken from each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "core/ZnVariant.h"
#include "transceiver/ZnFtCandidateIntake.h"
#include "transceiver/ZnFtPeerAddressRules.h"
#include "net/ZnPeerAttemptLedger.h"

namespace {

using Ledger = CZnPeerAttemptLedger;

CZnVariant Ipv4(uint32_t address)
{
    CZnVariant value;
    value.SetUInt(address);
    return value;
}

ZnPeerAttemptTarget Target(uint32_t ipv4, int32_t port, bool udp = false)
{
    ZnPeerAttemptTarget target;
    EXPECT_TRUE(Ledger::MakeTarget(Ipv4(ipv4), port, udp, target));
    return target;
}

UINT128 MappedIpv6(uint32_t ipv4) { return UINT128(0, 0x0000FFFF00000000ull | ipv4); }

// An attempt to `target` begun at `now` and ended at once as `end`; false when the
// ledger refused it.
bool Attempt(Ledger& ledger, const ZnPeerAttemptTarget& target, ZnPeerAttemptEnd end, int64_t now,
             const std::string& namer = {})
{
    if (!ledger.TryBegin(target, now, namer))
        return false;
    ledger.NoteEnd(target, end, now, namer);
    return true;
}

CZnVariant Mapped(uint32_t ipv4)
{
    CZnVariant value;
    value.SetUInt128(MappedIpv6(ipv4));
    return value;
}

constexpr uint32_t kVictim = 0x7F000101;
constexpr uint32_t kOther = 0x7F000102;
constexpr uint32_t kNamer = 0x7F000103;

// The host key a peer connection from this IPv6 address has.
std::string Ipv6Sender(const UINT128& address)
{
    std::string key(1, '\6');
    for (const uint64_t half : {address.GetHigh64(), address.GetLow64()})
        for (int shift = 56; shift >= 0; shift -= 8)
            key.push_back(char(half >> shift));
    return key;
}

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
    const ZnPeerAttemptTarget real = Target(kVictim, 5000);
    EXPECT_FALSE(ledger.TryBegin(real, now)) << "a port only a peer named shares the host's budget";
    ledger.Vouch(real, now);
    EXPECT_TRUE(ledger.TryBegin(real, now));
    // A vouched address keeps its own back-off, and vouched addresses of one host
    // share a budget of the same size.
    ledger.NoteEnd(real, ZnPeerAttemptEnd::Silent, now);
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
    const ZnPeerAttemptTarget silent = Target(kVictim, 5000);
    int64_t now = 1000;
    for (const int64_t wait : {30000, 60000, 120000, 240000}) {
        ASSERT_TRUE(Attempt(ledger, silent, ZnPeerAttemptEnd::Silent, now));
        EXPECT_FALSE(ledger.TryBegin(silent, now + wait - 1)) << wait;
        now += wait;
    }
    EXPECT_TRUE(ledger.TryBegin(silent, now));

    // A peer that answers is tried as often as the servents like, beyond any budget.
    const ZnPeerAttemptTarget peer = Target(kOther, 7000);
    ASSERT_TRUE(Attempt(ledger, peer, ZnPeerAttemptEnd::Admitted, now));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(ledger.TryBegin(peer, now)) << i;
    // Until it stops answering.
    ledger.NoteEnd(peer, ZnPeerAttemptEnd::Silent, now);
    EXPECT_FALSE(ledger.TryBegin(peer, now + 1000));
}

TEST(PeerAttemptLedger, AHostFullOfWaitingAddressesTakesNoNewOne)
{
    Ledger ledger;
    const int64_t now = 1000;
    for (int32_t port = 1; port <= int32_t(Ledger::kMaxAddressesPerHost); ++port)
        ledger.NoteEnd(Target(kVictim, port), ZnPeerAttemptEnd::Silent, now);
    EXPECT_FALSE(ledger.TryBegin(Target(kVictim, 9999), now)) << "forgetting a waiting address would free it";
    // Once they no longer wait, the quietest makes room.
    EXPECT_TRUE(ledger.TryBegin(Target(kVictim, 9999), now + Ledger::kFirstWaitMs));
    ZnPeerAttemptTarget none;
    EXPECT_FALSE(Ledger::MakeTarget(Ipv4(kVictim), 0, false, none));
    EXPECT_FALSE(Ledger::MakeTarget(CZnVariant(std::u16string(u"host")), 80, false, none));
}

// A dual-stack socket reaches V through ::ffff:V: the two forms are one host,
// one address, one budget and one sender, and the mapped forms of addresses no
// peer can be at are refused like their IPv4 forms.
TEST(PeerAttemptLedger, AnIpv4MappedAddressIsItsIpv4Address)
{
    Ledger ledger;
    const int64_t now = 1000;
    ZnPeerAttemptTarget mapped;
    ASSERT_TRUE(Ledger::MakeTarget(Mapped(kVictim), 5000, false, mapped));
    EXPECT_EQ(mapped.host, Target(kVictim, 5000).host);
    ASSERT_TRUE(ledger.TryBegin(Target(kVictim, 5000), now));
    ledger.NoteEnd(mapped, ZnPeerAttemptEnd::Silent, now);
    EXPECT_FALSE(ledger.TryBegin(mapped, now + 1000)) << "the address waits in either form";
    int32_t taken = 0;
    for (int32_t port = 6000; port < 6010; ++port) {
        ZnPeerAttemptTarget target = Target(kVictim, port);
        if (port % 2 == 0) {
            ASSERT_TRUE(Ledger::MakeTarget(Mapped(kVictim), port, false, target));
        }
        taken += ledger.TryBegin(target, now) ? 1 : 0;
    }
    EXPECT_EQ(taken, Ledger::kHostBurst - 1);
    EXPECT_EQ(ledger.GetHostCount(), 1u);

    const struct {
        uint32_t ipv4;
        bool peer;
    } rules[] = {{0, false}, {0x00000001, false}, {0xE0000001, false}, {0xEFFFFFFF, false},
                 {0xFFFFFFFF, false}, {0x0A000001, true}, {0x7F000001, true}};
    for (const auto& rule : rules) {
        EXPECT_EQ(IsPeerIpv4Address(rule.ipv4), rule.peer) << std::hex << rule.ipv4;
        EXPECT_EQ(IsPeerIpv6Address(MappedIpv6(rule.ipv4)), rule.peer) << std::hex << rule.ipv4;
    }

    CZnFtCandidateIntake intake;
    const UINT128 channel(1, 2);
    const std::string v4 = Target(kVictim, 1).host;
    const std::string v6 = std::string(1, '\6') + std::string(10, '\0') + std::string(2, '\xFF') + v4.substr(1);
    for (int i = 0; i < CZnFtCandidateIntake::kBurst; ++i)
        ASSERT_TRUE(intake.TryTake(channel, i % 2 ? v4 : v6, 1, now)) << i;
    EXPECT_FALSE(intake.TryTake(channel, v4, 1, now));
    EXPECT_FALSE(intake.TryTake(channel, v6, 1, now));
}

// Records may name any number of hosts; vouching for them and trying them must
// not make the ledger forget a host whose address still waits, or it would be
// tried again at once.
TEST(PeerAttemptLedger, AFullHostTableForgetsNoBackOff)
{
    Ledger ledger;
    const int64_t now = 1000;
    const ZnPeerAttemptTarget victim = Target(kVictim, 5000);
    ASSERT_TRUE(Attempt(ledger, victim, ZnPeerAttemptEnd::Silent, now));
    for (uint32_t i = 0; i < 2 * Ledger::kMaxHosts; ++i)
        ledger.Vouch(Target(0x0B000000 + i, 5000), now + 1);
    EXPECT_EQ(ledger.GetHostCount(), 1u) << "vouching creates nothing";
    // Peers that answered, host after host, more than the table holds.
    for (uint32_t i = 0; i < 2 * Ledger::kMaxHosts; ++i)
        ledger.NoteEnd(Target(0x0C000000 + i, 5000), ZnPeerAttemptEnd::Admitted, now + 2);
    EXPECT_LE(ledger.GetHostCount(), Ledger::kMaxHosts);
    EXPECT_FALSE(ledger.TryBegin(victim, now + 3)) << "the victim's back-off was forgotten";
    EXPECT_TRUE(ledger.TryBegin(victim, now + Ledger::kFirstWaitMs));

    // A table full of hosts that all wait takes no new host.
    Ledger full;
    for (uint32_t i = 0; i < Ledger::kMaxHosts; ++i)
        full.NoteEnd(Target(0x0B000000 + i, 5000), ZnPeerAttemptEnd::Silent, now);
    EXPECT_FALSE(full.TryBegin(Target(kOther, 5000), now + 1));
    EXPECT_FALSE(full.TryBegin(Target(0x0B000000, 5000), now + 1));
    EXPECT_TRUE(full.TryBegin(Target(kOther, 5000), now + Ledger::kFirstWaitMs));
}

// Records naming host after host, each named again as soon as its wait is
// over so that it waits ever longer, and as many new ones as the node-wide
// budget lets through, never fill the host table with hosts that wait: a host
// no one named before is still tried, long after the longest wait.
TEST(PeerAttemptLedger, TheNodeWideBudgetCannotFillTheHostTable)
{
    struct Due {
        int64_t at;
        uint32_t host;
        int32_t silent; // attempts so far without an answer
        bool operator>(const Due& other) const { return at > other.at; }
    };
    Ledger ledger;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    uint32_t fresh = 0x0B000000;
    uint32_t honest = 0x0D000000;
    const int64_t start = 1000;
    for (int64_t now = start; now <= start + 8 * Ledger::kLongestWaitMs; now += Ledger::kNodeRefillMs) {
        if ((now - start) % 60000 == 0) {
            ASSERT_TRUE(Attempt(ledger, Target(honest++, 5000), ZnPeerAttemptEnd::Admitted, now))
                << "a new host was locked out after " << (now - start) / 60000 << " min";
        }
        for (;;) {
            const Due next = !due.empty() && due.top().at <= now ? due.top() : Due{now, fresh, 0};
            if (!ledger.TryBegin(Target(next.host, 5000), now))
                break;
            if (next.silent == 0)
                ++fresh;
            else
                due.pop();
            ledger.NoteEnd(Target(next.host, 5000), ZnPeerAttemptEnd::Silent, now);
            const int64_t wait = std::min(Ledger::kFirstWaitMs << next.silent, Ledger::kLongestWaitMs);
            due.push({now + wait, next.host, next.silent + 1});
        }
    }
    EXPECT_LE(ledger.GetHostCount(), Ledger::kMaxHosts);
}

// The addresses of all hosts together are bounded too: peers that answered on
// port after port of host after host take no more than the table holds, and
// forget no back-off to make room.
TEST(PeerAttemptLedger, TheAddressesOfAllHostsTogetherAreBounded)
{
    Ledger ledger;
    const int64_t now = 1000;
    const ZnPeerAttemptTarget victim = Target(kVictim, 5000);
    ASSERT_TRUE(Attempt(ledger, victim, ZnPeerAttemptEnd::Silent, now));
    constexpr int32_t kPorts = 64;
    for (uint32_t host = 0; host < 2 * Ledger::kMaxAddresses / kPorts; ++host)
        for (int32_t port = 1; port <= kPorts; ++port)
            ledger.NoteEnd(Target(0x0C000000 + host, port), ZnPeerAttemptEnd::Admitted, now + 1);
    EXPECT_LE(ledger.GetAddressCount(), Ledger::kMaxAddresses);
    EXPECT_FALSE(ledger.TryBegin(victim, now + 2)) << "the victim's back-off was forgotten";
    EXPECT_TRUE(Attempt(ledger, Target(kOther, 5000), ZnPeerAttemptEnd::Admitted, now + 2));

    // Hosts that all hold, each with one address that waits and the rest of its
    // strangers' table named but idle, fill the addresses: a new host is still
    // tried, and no address that waits is forgotten.
    Ledger held;
    for (uint32_t host = 0; host < Ledger::kMaxAddresses / Ledger::kMaxAddressesPerHost; ++host) {
        held.NoteEnd(Target(0x0B000000 + host, 1), ZnPeerAttemptEnd::Silent, now);
        for (int32_t port = 2; port <= int32_t(Ledger::kMaxAddressesPerHost); ++port)
            held.TryBegin(Target(0x0B000000 + host, port), now);
    }
    ASSERT_EQ(held.GetAddressCount(), Ledger::kMaxAddresses);
    EXPECT_TRUE(held.TryBegin(Target(kOther, 5000), now + 1000)) << "a new host was locked out";
    EXPECT_FALSE(held.TryBegin(Target(0x0B000000, 1), now + 1000)) << "a back-off was forgotten";
}

// Ports only strangers named fill a table of their own: the address the host
// itself or Kad named, and the one that answered, are still tried when
// strangers have named a host full of ports that never answer.
TEST(PeerAttemptLedger, PortsStrangersNameCrowdOutNeitherAVouchedAddressNorOneThatAnswered)
{
    Ledger ledger;
    const int64_t now = 1000;
    const ZnPeerAttemptTarget answered = Target(kVictim, 5000);
    ASSERT_TRUE(Attempt(ledger, answered, ZnPeerAttemptEnd::Admitted, now));
    for (int32_t port = 20000; port < 20000 + 2 * int32_t(Ledger::kMaxAddressesPerHost); ++port)
        ledger.NoteEnd(Target(kVictim, port), ZnPeerAttemptEnd::Silent, now + 1);
    EXPECT_FALSE(ledger.TryBegin(Target(kVictim, 9999), now + 2)) << "a strangers' port waits its turn";
    EXPECT_TRUE(ledger.TryBegin(answered, now + 2));
    const ZnPeerAttemptTarget named = Target(kVictim, 7000, true);
    ledger.Vouch(named, now + 2);
    EXPECT_TRUE(ledger.TryBegin(named, now + 2));
}

// One peer naming port after port of a host takes at most a quarter of the
// host's table of ports only others named, and a new port of a peer at its share
// makes room only among that peer's own: a port another peer names there is
// still tried. A peer counts by its IPv4 address (also in its ::ffff:V form) or
// by its IPv6 /64.
TEST(PeerAttemptLedger, OnePeersPortsOnAHostHoldOffNoPortAnotherPeerNamesThere)
{
    Ledger ledger;
    const int64_t now = 1000;
    const std::string namer = Target(kNamer, 1).host;
    const UINT128 v6(0x20010DB800000001ull, 1);
    const std::string v6Namer = Ipv6Sender(v6);
    for (int32_t port = 20000; port < 20000 + int32_t(Ledger::kMaxAddressesPerHost); ++port) {
        ledger.NoteEnd(Target(kVictim, port), ZnPeerAttemptEnd::Silent, now, namer);
        ledger.NoteEnd(Target(kVictim, port + 100), ZnPeerAttemptEnd::Silent, now, v6Namer);
    }
    const struct {
        const char* who;
        std::string namer;
        bool tried;
    } cases[] = {
        {"the namer, its 17th new port", namer, false},
        {"the namer as ::ffff:V", Ipv6Sender(MappedIpv6(kNamer)), false},
        {"another address of the IPv6 namer's /64", Ipv6Sender(UINT128(v6.GetHigh64(), 2)), false},
        {"another peer", Target(kOther, 1).host, true},
        {"another /64", Ipv6Sender(UINT128(v6.GetHigh64() + 1, 1)), true},
        {"the node itself", std::string(), true},
    };
    int32_t port = 30000;
    for (const auto& c : cases)
        EXPECT_EQ(ledger.TryBegin(Target(kVictim, port++), now, c.namer), c.tried) << c.who;
    // Once its ports no longer wait, the namer's new one takes the place of its quietest.
    EXPECT_TRUE(ledger.TryBegin(Target(kVictim, port++), now + Ledger::kFirstWaitMs, namer));
}

// One peer naming port after port of a host, each tried as soon as the ledger
// lets it and silent, draws on a quarter of the host's budget: another peer's
// port there, named once a minute, is tried each time.
TEST(PeerAttemptLedger, OnePeersPortsOnAHostLeaveMostOfItsBudgetToOthers)
{
    Ledger ledger;
    const std::string namer = Target(kNamer, 1).host;
    const int64_t start = 1000;
    int32_t port = 20000;
    int32_t taken = 0;
    for (int64_t now = start; now < start + 600000; now += 1000) {
        if ((now - start) % 60000 == 59000) {
            ASSERT_TRUE(Attempt(ledger, Target(kVictim, port++), ZnPeerAttemptEnd::Silent, now,
                                Target(kOther, 1).host))
                << "another peer's port held off after " << (now - start) / 1000 << " s";
        }
        taken += Attempt(ledger, Target(kVictim, port++), ZnPeerAttemptEnd::Silent, now, namer) ? 1 : 0;
    }
    EXPECT_EQ(taken, Ledger::kHostBurst + 600000 / Ledger::kNamerRefillMs);
}

// Attempts to addresses that have never answered, all hosts together, share one
// budget: records naming host after host get this node no further than that.
TEST(PeerAttemptLedger, AttemptsToAddressesThatNeverAnsweredShareANodeWideBudget)
{
    Ledger ledger;
    int64_t now = 1000;
    const ZnPeerAttemptTarget peer = Target(kOther, 7000);
    ASSERT_TRUE(Attempt(ledger, peer, ZnPeerAttemptEnd::Admitted, now));
    uint32_t host = 0x0B000000;
    int32_t taken = 0;
    for (int32_t i = 0; i < 2 * Ledger::kNodeBurst; ++i)
        taken += ledger.TryBegin(Target(host++, 5000), now) ? 1 : 0;
    EXPECT_EQ(taken, Ledger::kNodeBurst - 1);
    EXPECT_TRUE(ledger.TryBegin(peer, now)) << "a peer that answered is no stranger";
    // Then one every kNodeRefillMs: 240 a minute, over all hosts.
    taken = 0;
    for (const int64_t start = now; now < start + 60000;) {
        now += 50;
        taken += ledger.TryBegin(Target(host++, 5000), now) ? 1 : 0;
    }
    EXPECT_EQ(taken, 60000 / Ledger::kNodeRefillMs);
}

// A node that refuses a bind is up, but no free target: it waits too, 10 s after
// its first refusal and twice as long after each in a row, while a node that is
// silent waits from 30 s. An admitted bind frees the address.
TEST(PeerAttemptLedger, ARefusalEarnsAWaitShorterThanSilence)
{
    Ledger ledger;
    int64_t now = 1000;
    const ZnPeerAttemptTarget refusing = Target(kVictim, 5000);
    int32_t attempts = 0;
    for (const int64_t end = now + 10 * 60000; now < end; now += 1000)
        if (ledger.TryBegin(refusing, now)) {
            ++attempts;
            ledger.NoteEnd(refusing, ZnPeerAttemptEnd::Refused, now);
        }
    // At 0, 10, 30, 70, 150 and 310 s; then 300 s apart.
    EXPECT_EQ(attempts, 6);
    const ZnPeerAttemptTarget other = Target(kOther, 5000);
    ASSERT_TRUE(Attempt(ledger, other, ZnPeerAttemptEnd::Refused, now));
    EXPECT_FALSE(ledger.TryBegin(other, now + Ledger::kFirstRefusedWaitMs - 1));
    ASSERT_TRUE(ledger.TryBegin(other, now + Ledger::kFirstRefusedWaitMs));
    static_assert(Ledger::kFirstRefusedWaitMs < Ledger::kFirstWaitMs);
    ledger.NoteEnd(other, ZnPeerAttemptEnd::Admitted, now + Ledger::kFirstRefusedWaitMs);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(ledger.TryBegin(other, now + Ledger::kFirstRefusedWaitMs)) << i;
}

TEST(CandidateIntake, EachSenderHasABudgetPerChannel)
{
    CZnFtCandidateIntake intake;
    const UINT128 channel(1, 2), otherChannel(3, 4);
    const std::string sender = std::string("\4\177\0\0\3", 5), otherSender = std::string("\4\177\0\0\4", 5);
    int64_t now = 1000;
    for (int i = 0; i < CZnFtCandidateIntake::kBurst; ++i)
        ASSERT_TRUE(intake.TryTake(channel, sender, 1, now)) << i;
    EXPECT_FALSE(intake.TryTake(channel, sender, 1, now));
    EXPECT_TRUE(intake.TryTake(otherChannel, sender, 1, now));
    EXPECT_TRUE(intake.TryTake(channel, otherSender, 1, now));
    EXPECT_FALSE(intake.TryTake(channel, sender, 1, now + CZnFtCandidateIntake::kRefillMs - 1));
    now += CZnFtCandidateIntake::kRefillMs;
    EXPECT_TRUE(intake.TryTake(channel, sender, 1, now));
    EXPECT_FALSE(intake.TryTake(channel, sender, 1, now));
    EXPECT_FALSE(intake.TryTake(channel, std::string(), 1, now)) << "a connection of no known host";
}

// Each host a record names takes one from its sender's second budget: records
// naming several hosts each run out of it before they run out of records.
TEST(CandidateIntake, RecordsNamingManyHostsSpendTheSendersHostBudget)
{
    CZnFtCandidateIntake intake;
    const UINT128 channel(1, 2);
    const std::string sender = std::string("\4\177\0\0\3", 5), honest = std::string("\4\177\0\0\4", 5);
    const int64_t now = 1000;
    int32_t taken = 0;
    for (int i = 0; i < CZnFtCandidateIntake::kBurst; ++i)
        taken += intake.TryTake(channel, sender, 8, now) ? 1 : 0;
    EXPECT_EQ(taken, CZnFtCandidateIntake::kHostBurst / 8);
    // A peer naming members at two hosts each (a local and an outer address).
    taken = 0;
    for (int i = 0; i < CZnFtCandidateIntake::kBurst; ++i)
        taken += intake.TryTake(channel, honest, 2, now) ? 1 : 0;
    EXPECT_EQ(taken, CZnFtCandidateIntake::kBurst);
}

// One party counts once, whichever of its addresses it sends from: all of an
// IPv6 /64, and an IPv4 host in its IPv4-mapped form.
TEST(CandidateIntake, SendersOfOneNetworkShareOneBudget)
{
    const auto v6 = [](uint64_t prefix, uint64_t host) {
        std::string key(1, '\6');
        for (const uint64_t half : {prefix, host})
            for (int shift = 56; shift >= 0; shift -= 8)
                key.push_back(char(half >> shift));
        return key;
    };
    const std::string v4 = std::string("\4\177\0\0\3", 5);
    struct Case {
        const char* what;
        std::string first, second;
        bool shared;
    } cases[] = {
        {"two addresses of one /64", v6(0xFD64000000000001ull, 1), v6(0xFD64000000000001ull, 0xABCDull), true},
        {"an IPv4 host and its mapped form", v4, v6(0, 0x0000FFFF7F000003ull), true},
        {"two /64s", v6(0xFD64000000000001ull, 1), v6(0xFD64000000000002ull, 1), false},
    };
    const UINT128 channel(1, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZnFtCandidateIntake intake;
        for (int i = 0; i < CZnFtCandidateIntake::kBurst; ++i)
            ASSERT_TRUE(intake.TryTake(channel, c.first, 1, 1000)) << i;
        EXPECT_EQ(intake.TryTake(channel, c.second, 1, 1000), !c.shared);
    }
}

} // namespace
