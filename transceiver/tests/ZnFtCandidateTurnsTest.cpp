// Whose candidate peers get a channel's free places first: candidates spoken for
// before those others named, namers in turn, a namer whose candidates never
// answer last, and each namer's servents on unanswered candidates bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ZnKadContactAddresses.h"
#include "transceiver/ZnFtCandidateTurns.h"

namespace {

using Turns = CZnFtCandidateTurns;

// The key is a tag byte 4 and the four address bytes, highest first. Built from a character list,
// it keeps zero bytes that a C string would end at.
std::string Ipv4Key(uint32_t v4) { return {'\4', char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4)}; }

// A tag byte 6 and 16 address bytes, the high half first, make a key of 17 bytes.
std::string Ipv6Key(uint64_t high, uint64_t low)
{
    std::string key(1, '\6');
    for (const uint64_t half : {high, low})
        for (int shift = 56; shift >= 0; shift -= 8)
            key.push_back(char(half >> shift));
    return key;
}

// Sets spokenFor by hand instead of deriving it from addresses as TurnOf does, so that ordering
// and bounds can be tested without contact addresses.
ZnFtCandidateTurn Named(const std::string& namer, bool spokenFor = false)
{
    return {Turns::NamerKey(namer), spokenFor};
}

TEST(CandidateTurns, ACandidateIsSpokenForByNoOneOrByAPartyAtItsOwnAddress)
{
    ZnKadContactAddresses v4;
    v4.localIpv4.Add(0x0A000001);
    v4.outerIpv4.Add(0xC6336401);
    ZnKadContactAddresses v6;
    v6.outerIpv6.Add(UINT128(0xFD64000000000001ull, 0x5));
    // An IPv4 address in mapped form sits in the low 32 bits of the key, so 0x0000FFFFC6336401
    // matches the outer address 0xC6336401. For IPv6 only the high half has to agree, so a namer
    // ending in 0x99 speaks for a candidate ending in 0x5. The Kad key starts with a zero byte and
    // therefore needs its length given.
    struct Case {
        const char* what;
        const ZnKadContactAddresses& addresses;
        std::string namer;
        bool spokenFor;
    } cases[] = {
        {"named by no one", v4, "", true},
        {"named at its outer address (Kad's record)", v4, Ipv4Key(0xC6336401), true},
        {"named at its local address", v4, Ipv4Key(0x0A000001), true},
        {"named by its own host in the mapped form", v4, Ipv6Key(0, 0x0000FFFFC6336401ull), true},
        {"named from its own /64", v6, Ipv6Key(0xFD64000000000001ull, 0x99), true},
        {"Kad's namer of records claiming both families", v4, std::string("\0kad", 4), true},
        {"named by another host", v4, Ipv4Key(0xC6336402), false},
        {"named from another /64", v6, Ipv6Key(0xFD64000000000002ull, 0x5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Turns::TurnOf(c.addresses, c.namer).spokenFor, c.spokenFor);
    }
    // A namer counts by its party: all of a /64 is one.
    EXPECT_EQ(Turns::TurnOf(v4, Ipv6Key(0xFD64000000000001ull, 1)).namer,
              Turns::TurnOf(v4, Ipv6Key(0xFD64000000000001ull, 2)).namer);
}

TEST(CandidateTurns, SpokenForFirstThenNamersInTurnThoseThatNeverAnswerLast)
{
    Turns turns;
    const std::string flooder = Ipv4Key(0x7F000010), quiet = Ipv4Key(0x7F000011), proven = Ipv4Key(0x7F000012),
                      silent = Ipv4Key(0x7F000013);
    turns.NoteAnswered(proven, 1);
    turns.NoteUnanswered(silent, 1);
    // In list order: the flooder's first, then the others' after.
    const std::vector<ZnFtCandidateTurn> candidates = {
        Named(flooder), Named(flooder), Named(flooder), Named(silent), Named(silent),
        Named(quiet),   Named(proven),  Named(flooder), Named("", true), Named(Ipv4Key(0x7F000020), true),
    };
    // The values are indexes into candidates. 8 and 9 are spoken for, and 6 is from the namer that
    // has answered. The two namers not heard of then alternate, 0 and 5, until only the flooder
    // has some left: 1, 2, 7. The silent namer's 3 and 4 close the list.
    const std::vector<size_t> want = {8, 9, 6, 0, 5, 1, 2, 7, 3, 4};
    EXPECT_EQ(turns.Order(candidates), want);
    // A namer that answers again is in turn with the others.
    turns.NoteAnswered(silent, 2);
    // Namers that have answered take their turns before those not heard of: 3, 6, then 4, and only
    // then 0 and 5.
    EXPECT_EQ(turns.Order(candidates), (std::vector<size_t>{8, 9, 3, 6, 4, 0, 5, 1, 2, 7}));
}

TEST(CandidateTurns, ANamersServentsOnUnansweredCandidatesAreBounded)
{
    Turns turns;
    const std::string proven = Ipv4Key(0x7F000012), silent = Ipv4Key(0x7F000013);
    turns.NoteAnswered(proven, 1);
    turns.NoteUnanswered(silent, 1);
    // Being spoken for does not lift the bound by itself: a party naming itself still gets
    // kNamerShare. Only the node's own find, with an empty namer, has none.
    struct Case {
        const char* what;
        ZnFtCandidateTurn turn;
        int32_t share; // -1: no bound
    } cases[] = {
        {"a namer not heard of", Named(Ipv4Key(0x7F000010)), Turns::kNamerShare},
        {"a namer whose candidates answered", Named(proven), Turns::kAnsweredNamerShare},
        {"a namer none of whose candidates answered", Named(silent), Turns::kSilentNamerShare},
        {"a party naming itself", Named(Ipv4Key(0x7F000010), true), Turns::kNamerShare},
        {"the node's own find", Named("", true), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New places for each row, or the servents held for one namer would count against the
        // next.
        Turns::Places places(turns);
        // Without a bound there is no limit to reach, so 100 starts stand in for it.
        const int32_t upTo = c.share < 0 ? 100 : c.share;
        for (int32_t i = 0; i < upTo; ++i) {
            ASSERT_TRUE(places.MayStart(c.turn)) << i;
            places.Hold(c.turn, 1);
        }
        EXPECT_EQ(places.MayStart(c.turn), c.share < 0);
        // Another namer still has its turn.
        EXPECT_TRUE(places.MayStart(Named(Ipv4Key(0x7F000030))));
    }
}

TEST(CandidateTurns, NamersNotHeardOfTogetherLeaveAQuarterOfThePlaces)
{
    Turns turns;
    const std::string proven = Ipv4Key(0x7F000012);
    turns.NoteAnswered(proven, 1);
    Turns::Places places(turns);
    // One /64 is one namer: its addresses do not add up to more shares.
    const ZnFtCandidateTurn sixFour = Named(Ipv6Key(0xFD64000000000001ull, 1));
    // The two keys differ only in the low half, so the share used up under one address also blocks
    // the other.
    places.Hold(Named(Ipv6Key(0xFD64000000000001ull, 2)), Turns::kNamerShare);
    EXPECT_FALSE(places.MayStart(sixFour));
    int32_t held = Turns::kNamerShare;
    // Each new namer holds a single place, so the refusal after the loop comes from the common
    // limit kUnansweredShare. A proven namer and spoken-for candidates pass that limit, even one
    // with the key just refused.
    for (uint32_t namer = 1; held < Turns::kUnansweredShare; ++namer) {
        const ZnFtCandidateTurn turn = Named(Ipv4Key(0x7F001000 + namer));
        ASSERT_TRUE(places.MayStart(turn));
        places.Hold(turn, 1);
        ++held;
    }
    EXPECT_FALSE(places.MayStart(Named(Ipv4Key(0x7F00FFFF))));
    EXPECT_TRUE(places.MayStart(Named(proven)));
    EXPECT_TRUE(places.MayStart(Named(Ipv4Key(0x7F00FFFF), true)));
    EXPECT_TRUE(places.MayStart(Named("", true)));
}

TEST(CandidateTurns, TheStandingsAreBounded)
{
    Turns turns;
    const std::string first = Ipv4Key(0x0A000000);
    turns.NoteUnanswered(first, 1);
    // Together with the first, this notes one namer more than the limit, each at a later time, so
    // the first is the one to be dropped.
    for (uint32_t i = 1; i <= Turns::kMaxNamers; ++i)
        turns.NoteUnanswered(Ipv4Key(0x0A000000 + i), 1 + int64_t(i));
    EXPECT_EQ(turns.GetNamerCount(), Turns::kMaxNamers);
    // The namer heard of least recently was forgotten: it is not heard of again.
    Turns::Places places(turns);
    // As a silent namer it would be refused after this many places. That it may still start one
    // shows that it now has the larger share of a namer not heard of.
    for (int32_t i = 0; i < Turns::kSilentNamerShare; ++i)
        places.Hold(Named(first), 1);
    EXPECT_TRUE(places.MayStart(Named(first)));
}

} // namespace
