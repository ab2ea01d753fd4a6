/*
 * Feeds ASF packets into an InsertionTree one at a time and checks where each is filed: which
 * per-second group, at what place in it, and whether that group counts as complete. A group's
 * sequence is normally the packet's send time in milliseconds divided by 1000. The first tests cut
 * packets out of files made with ffmpeg and compare whole groups byte for byte; the later ones
 * build small packets whose last byte, the fill, identifies them. The cache's groups and the
 * mirror's groups are looked at separately, because their windows and states follow different
 * rules. Insertion order matters throughout, since later packets can complete an earlier group.
 */
#include "transceiver/ZnFtAsfPacketInsertion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "AsfInsertionTree.h"
#include "AsfTestFiles.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"

namespace {

using asftest::InsertionTree;
using asftest::MakePacket;
using asftest::PacketSpec;
using Bytes = std::vector<uint8_t>;

// A parse failure is recorded with EXPECT, not ASSERT, because ASSERT can only be used in
// functions returning void. The test therefore runs on with whatever send time the packet object
// holds.
uint32_t SendTimeOf(const Bytes& packet)
{
    CZnFtStreamPacket_Asf parsed;
    ZnByteBuffer buffer;
    buffer.WriteBytes(packet.data(), static_cast<int32_t>(packet.size()));
    EXPECT_GT(CZnFtStreamPacket_Asf::Parse(parsed, buffer), 0);
    return parsed.GetSendTime();
}

// Copies the unread bytes of each child in the group's own order, so the result can be compared
// after the tree has changed. The static_cast is unchecked: the group may hold only
// CZnFtStreamPacket_Asf children.
std::vector<Bytes> GroupBytes(CZnFtBaseStreamPacketGroup& group)
{
    std::vector<Bytes> out;
    for (CZnObject* child = group.GetFirstChild(); child; child = group.GetNextChild(child)) {
        const ZnByteBuffer& b = static_cast<CZnFtStreamPacket_Asf*>(child)->GetBuffer();
        out.emplace_back(b.GetReadPointer(), b.GetReadPointer() + b.GetUnreadCount());
    }
    return out;
}

// ---- fed from files ffmpeg made ----

struct FileCase {
    const char* name;
    const char* extra;
    const char* format;
    // Any other value is the fixed size at which the file is cut, and it also marks the case as an
    // archive, which the test checks against the header.
    uint32_t packetSize; // 0: "$" framed
    bool shuffleWithinSecond;
};

// GoogleTest finds this overload through the namespace of FileCase and uses it to describe a
// failing parameter. The suffix tells apart the two runs that use the same file.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name << (c.shuffleWithinSecond ? " shuffled" : ""); }

class InsertionFromFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(InsertionFromFile, OneGroupPerSecondAllCompleteButTheNewest)
{
    ASF_REQUIRE_FFMPEG();
    const FileCase& c = GetParam();
    const std::string path = asftest::MakeAsf(c.name, c.extra, c.format);
    ASSERT_FALSE(path.empty());
    const Bytes bytes = asftest::ReadFileBytes(path);
    const auto split = c.packetSize ? asftest::SplitFile(bytes, c.packetSize) : asftest::SplitFramed(bytes);
    ASSERT_GT(split.packets.size(), 10u);

    // What each second should hold, in the file's order.
    std::map<int32_t, std::vector<Bytes>> seconds;
    // Integer division picks the second: 5,900 ms goes to 5. The map keeps the seconds ascending,
    // and each vector keeps the file's order, which is the order the groups must end up with.
    for (const auto& packet : split.packets)
        seconds[static_cast<int32_t>(SendTimeOf(packet) / 1000)].push_back(packet);
    ASSERT_GE(seconds.size(), 5u);
    if (c.packetSize == 0) {
        // The broadcast's last, partial second carries audio only; the second before
        // it would wait for a further second (which a cut file never brings) to show
        // that its video ended whole. Cut the broadcast at that second.
        seconds.erase(std::prev(seconds.end()));
    }

    std::vector<std::pair<int32_t, Bytes>> feed;
    int32_t location = 0;
    // The fixed seed gives the same shuffle on each run with a given standard library, so a
    // failure can be repeated.
    std::mt19937 random(42);
    for (auto& [second, packets] : seconds) {
        std::vector<std::pair<int32_t, Bytes>> run;
        // Locations are handed out before the shuffle. A packet thus keeps its place in the file
        // as its original sequence, whatever position it is fed in.
        for (const auto& packet : packets)
            run.emplace_back(location++, packet);
        // The newest second comes in order: it is the one whose packets confirm the
        // second before it, and nothing comes after it to check that one again.
        if (c.shuffleWithinSecond && second != seconds.rbegin()->first)
            std::shuffle(run.begin(), run.end(), random);
        feed.insert(feed.end(), run.begin(), run.end());
    }

    // The tree gets the file's own header here, and that header is what IsAsfArchive judges
    // further down.
    InsertionTree tree(split.header);
    for (const auto& [originalSequence, packet] : feed)
        ASSERT_TRUE(tree.Insert(packet, originalSequence));

    std::vector<int32_t> expected;
    // Map keys come out ascending and without duplicates, so this list also demands exactly one
    // group per second, in order, from both the cache and the mirror.
    for (const auto& entry : seconds)
        expected.push_back(entry.first);
    EXPECT_EQ(tree.Sequences(tree.Groups()), expected);
    EXPECT_EQ(tree.Sequences(tree.MirrorGroups()), expected);
    EXPECT_EQ(tree.cache->firstSequence, expected.front());
    EXPECT_EQ(tree.cache->lastSequence, expected.back());

    // A complete file completes its first group from the start; a broadcast has
    // nothing before its first group to continue.
    const bool archive = IsAsfArchive(tree.header->GetInfo());
    EXPECT_EQ(archive, c.packetSize != 0);
    for (const auto& [second, packets] : seconds) {
        auto* group = tree.Group(second);
        ASSERT_NE(group, nullptr);
        const auto filed = GroupBytes(*group);
        // Compares content and order together. Using EXPECT_TRUE on the comparison keeps the
        // failure message to the two counts instead of printing the bytes of whole packets.
        EXPECT_TRUE(filed == packets) << "second " << second << ": " << filed.size() << " packets of " << packets.size();
        EXPECT_EQ(group->origin, PACKET_GROUP_ORIGIN_SOURCE_STREAM);
        // With seconds 0 to 5, an archive must show 0 to 4 completed and 5 incomplete, while a
        // broadcast must show only 1 to 4 completed.
        const bool newest = second == expected.back();
        const bool oldestOfBroadcast = !archive && second == expected.front();
        EXPECT_EQ(group->GetState(), newest || oldestOfBroadcast ? PACKET_GROUP_STATE_INCOMPLETE
                                                                 : PACKET_GROUP_STATE_COMPLETED)
            << "second " << second;
    }

    // A completed group does not change: its packets again are dropped, and true.
    const auto& again = seconds.begin()->second.front();
    // The second just before the newest is the one measured, since it is complete in archives and
    // broadcasts alike. This relies on the last two seconds being consecutive: the group is
    // dereferenced, and the map lookup below needs packets under that key.
    const size_t before = GroupBytes(*tree.Group(seconds.rbegin()->first - 1)).size();
    EXPECT_TRUE(tree.Insert(again, 0));
    EXPECT_TRUE(tree.Insert(seconds[seconds.rbegin()->first - 1].back(), 1));
    EXPECT_EQ(GroupBytes(*tree.Group(seconds.rbegin()->first - 1)).size(), before);
}

// The packet size of a case must match the one the file is made with, as in the dense case, where
// 1000 appears both in the ffmpeg options and as the cutting size.
INSTANTIATE_TEST_SUITE_P(
    Files, InsertionFromFile,
    ::testing::Values(FileCase{"complete.asf", "", "asf", 3200, false},
                      FileCase{"complete.asf", "", "asf", 3200, true},
                      FileCase{"live.asf", "", "asf_stream", 0, true},
                      // Video at one frame in two seconds: seconds without video.
                      FileCase{"sparse.asf", "-r 0.5", "asf", 3200, false},
                      FileCase{"sparse.asf", "-r 0.5", "asf", 3200, true},
                      // Many packets share each send time.
                      FileCase{"dense.asf", "-s 1280x720 -b:v 20M -packet_size 1000", "asf", 1000, true}));

// This is a plain TEST that only shares the suite name. The parameterized runs are listed under
// Files/InsertionFromFile, so a filter of InsertionFromFile.* selects this test alone.
TEST(InsertionFromFile, APacketMissingInTheMiddleKeepsItsGroupIncomplete)
{
    ASF_REQUIRE_FFMPEG();
    const std::string path = asftest::MakeAsf("complete.asf", "");
    ASSERT_FALSE(path.empty());
    const auto split = asftest::SplitFile(asftest::ReadFileBytes(path), 3200);
    std::map<int32_t, std::vector<size_t>> seconds;
    for (size_t i = 0; i < split.packets.size(); ++i)
        seconds[static_cast<int32_t>(SendTimeOf(split.packets[i]) / 1000)].push_back(i);
    ASSERT_GE(seconds.size(), 4u);
    const auto& second2 = seconds[2];
    ASSERT_GE(second2.size(), 3u);
    // With at least three packets, the middle index has a neighbour on both sides: 3 / 2 = 1, 4 /
    // 2 = 2. The gap therefore lies inside second 2 and not on its border with another second.
    const size_t missing = second2[second2.size() / 2];

    InsertionTree tree(split.header);
    // The index doubles as the original sequence, so the skipped packet leaves a hole in the
    // numbering too.
    for (size_t i = 0; i < split.packets.size(); ++i) {
        if (i != missing) {
            ASSERT_TRUE(tree.Insert(split.packets[i], static_cast<int32_t>(i)));
        }
    }
    // The seconds on either side still complete: a gap counts against the group it lies in, not
    // against its neighbours.
    EXPECT_EQ(tree.Group(1)->GetState(), PACKET_GROUP_STATE_COMPLETED);
    EXPECT_EQ(tree.Group(2)->GetState(), PACKET_GROUP_STATE_INCOMPLETE);
    EXPECT_EQ(tree.Group(3)->GetState(), PACKET_GROUP_STATE_COMPLETED);
}

// ---- packets made to measure, on a broadcast ----

class Insertion : public ::testing::Test {
protected:
    // Unless a test passes a location, its packets all carry the same one, so their order in a
    // group has to come from the packets themselves.
    bool Insert(const PacketSpec& spec, int32_t originalSequence = 1) { return tree.Insert(MakePacket(spec), originalSequence); }
    size_t CountAt(int32_t sequence)
    {
        auto* group = tree.Group(sequence);
        return group ? static_cast<size_t>(group->GetCount()) : 0;
    }
    // The group must already exist, as the result of tree.Group is dereferenced unchecked.
    std::vector<uint8_t> Fills(int32_t sequence)
    {
        std::vector<uint8_t> out;
        for (const auto& bytes : GroupBytes(*tree.Group(sequence)))
            out.push_back(bytes.back());
        return out;
    }

    // GoogleTest builds a new fixture for each TEST_F, so each test starts from its own tree. The
    // table-driven tests go further and build one per case, because earlier packets would affect
    // where later ones go.
    InsertionTree tree;
};

TEST_F(Insertion, TheWindowOfTheCache)
{
    ASSERT_TRUE(Insert({.sendTime = 10'000}));
    // 10 + 120 = 130 is the furthest second still accepted. The seconds skipped over get no empty
    // groups, as the list checked below holds only 10 and 130.
    ASSERT_TRUE(Insert({.sendTime = 130'000})); // last + 120
    EXPECT_EQ(tree.cache->lastSequence, 130);
    // A dropped packet also returns true, so the return value cannot show whether it was filed.
    // The group list and the cache's bounds below do that.
    EXPECT_TRUE(Insert({.sendTime = 251'000})); // last + 121: dropped
    EXPECT_TRUE(Insert({.sendTime = 9'000}));   // before the first: dropped
    EXPECT_EQ(tree.Sequences(tree.Groups()), (std::vector<int32_t>{10, 130}));
    EXPECT_EQ(tree.cache->firstSequence, 10);
    EXPECT_EQ(tree.cache->lastSourceSequence, 130);
}

TEST_F(Insertion, SameSendTimes)
{
    struct Case {
        const char* what;
        PacketSpec first;
        PacketSpec second;
        std::vector<uint8_t> fills; // the last byte of each packet filed, in order
    };
    // Read the fills as the outcome for the second packet: {1, 2} is filed after the first, {2, 1}
    // before it, and {1} not filed at all.
    const Case cases[] = {
        {"both with durations: dropped", {.duration = 5, .fill = 1}, {.duration = 5, .fill = 2}, {1}},
        {"both without, same bytes: dropped", {.fill = 1}, {.fill = 1}, {1}},
        {"both without, same place, other bytes: after", {.fill = 1}, {.fill = 2}, {1, 2}},
        {"only the new one with a duration: after", {.fill = 1}, {.duration = 5, .fill = 2}, {1, 2}},
        {"only the filed one with a duration: before", {.duration = 5, .fill = 1}, {.fill = 2}, {2, 1}},
        {"earlier object of the stream: before", {.object = 4, .fill = 1}, {.object = 3, .fill = 2}, {2, 1}},
        {"later offset in the object: after", {.offset = 0, .length = 50, .fill = 1}, {.offset = 50, .length = 50, .fill = 2}, {1, 2}},
    };
    for (const auto& c : cases) {
        InsertionTree fresh;
        auto first = c.first;
        auto second = c.second;
        // At 3,500 ms both packets belong to group 3, and the send time has nothing left to
        // decide.
        first.sendTime = second.sendTime = 3'500;
        ASSERT_TRUE(fresh.Insert(MakePacket(first), 1)) << c.what;
        // The second packet has the higher location in each case, so a result of {2, 1} shows that
        // duration or object order outweighs location.
        EXPECT_TRUE(fresh.Insert(MakePacket(second), 2)) << c.what;
        std::vector<uint8_t> fills;
        for (const auto& bytes : GroupBytes(*fresh.Group(3)))
            fills.push_back(bytes.back());
        EXPECT_EQ(fills, c.fills) << c.what;
    }
}

TEST_F(Insertion, SendTimeOrderWithinASecond)
{
    // The fill is the tenths digit of the send time: 5,300 / 100 = 53, and 53 % 10 = 3. Sorted
    // fills therefore mean sorted send times.
    for (uint32_t t : {5'300u, 5'100u, 5'900u, 5'200u, 5'000u})
        ASSERT_TRUE(Insert({.sendTime = t, .fill = static_cast<uint8_t>(t / 100 % 10)}));
    EXPECT_EQ(Fills(5), (std::vector<uint8_t>{0, 1, 2, 3, 9}));
}

// VLC stamps some packets with an earlier send time than the packets it sent
// just before them; the order of a stream's objects decides where they go.
TEST_F(Insertion, AnEarlierSendTimeThatCarriesAStreamOnStaysAfter)
{
    struct Case {
        const char* what;
        std::vector<PacketSpec> packets; // in the order the server sent them
        std::vector<uint8_t> fills;
    };
    // In the first case 22,665 would sort between 22,646 and 22,686, but object 5 carries on from
    // object 4 and stays fourth. Object 0 likewise counts as the successor of 255. In the last
    // case stream 2 has no earlier object to follow, so its packet goes by time, giving {1, 3, 2}.
    const Case cases[] = {
        {"a later object of the same stream",
         {{.sendTime = 22'646, .object = 3, .fill = 1},
          {.sendTime = 22'686, .object = 4, .offset = 0, .length = 50, .fill = 2},
          {.sendTime = 22'686, .object = 4, .offset = 50, .length = 50, .fill = 3},
          {.sendTime = 22'665, .object = 5, .fill = 4},
          {.sendTime = 22'758, .object = 6, .fill = 5}},
         {1, 2, 3, 4, 5}},
        {"object numbers round the byte",
         {{.sendTime = 22'686, .object = 255, .fill = 1}, {.sendTime = 22'665, .object = 0, .fill = 2}},
         {1, 2}},
        {"an earlier object goes by its send time",
         {{.sendTime = 22'686, .object = 4, .fill = 1}, {.sendTime = 22'665, .object = 3, .fill = 2}},
         {2, 1}},
        {"another stream goes by its send time",
         {{.sendTime = 22'646, .object = 3, .fill = 1},
          {.sendTime = 22'686, .object = 4, .fill = 2},
          {.sendTime = 22'665, .stream = 2, .object = 9, .fill = 3}},
         {1, 3, 2}},
    };
    for (const auto& c : cases) {
        InsertionTree fresh;
        int32_t location = 0;
        for (const auto& packet : c.packets)
            ASSERT_TRUE(fresh.Insert(MakePacket(packet), ++location)) << c.what;
        std::vector<uint8_t> fills;
        for (const auto& bytes : GroupBytes(*fresh.Group(22)))
            fills.push_back(bytes.back());
        EXPECT_EQ(fills, c.fills) << c.what;
    }
}

TEST_F(Insertion, AGroupWithAnEarlierStampedPacketStillCompletes)
{
    // The objects run from 2 to 6 without a gap, object 4 in two halves, although the send time
    // steps back from 22,686 to 22,665. Filed by time alone, second 22 would read 3, 5, 4, 4.
    const PacketSpec packets[] = {
        {.sendTime = 21'900, .object = 2},
        {.sendTime = 22'646, .object = 3},
        {.sendTime = 22'686, .object = 4, .offset = 0, .length = 50},
        {.sendTime = 22'686, .object = 4, .offset = 50, .length = 50},
        {.sendTime = 22'665, .object = 5},
        {.sendTime = 23'010, .object = 6},
        {.sendTime = 24'010, .object = 7},
    };
    int32_t location = 0;
    for (const auto& packet : packets)
        ASSERT_TRUE(Insert(packet, ++location));
    EXPECT_EQ(tree.Group(22)->GetState(), PACKET_GROUP_STATE_COMPLETED);
}

// Here the division does not choose the group: 21,966 / 1000 is 21, yet object 4 follows object 3,
// which is in second 22, and is filed there.
TEST_F(Insertion, APacketStampedIntoTheSecondBeforeGoesWithThePacketsItFollows)
{
    const PacketSpec packets[] = {
        {.sendTime = 20'900, .object = 1, .fill = 1},
        {.sendTime = 21'900, .object = 2, .fill = 2},
        {.sendTime = 22'006, .object = 3, .fill = 3},
        {.sendTime = 21'966, .object = 4, .fill = 4}, // sent after object 3
        {.sendTime = 23'010, .object = 5, .fill = 5},
        {.sendTime = 24'010, .object = 6, .fill = 6},
    };
    int32_t location = 0;
    for (const auto& packet : packets)
        ASSERT_TRUE(Insert(packet, ++location));
    EXPECT_EQ(Fills(21), (std::vector<uint8_t>{2}));
    EXPECT_EQ(Fills(22), (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(tree.Group(22)->GetState(), PACKET_GROUP_STATE_COMPLETED);
}

TEST_F(Insertion, TheMirrorWindow)
{
    ASSERT_TRUE(Insert({.sendTime = 200'000}));
    // Seconds 200 to 320 make 121 groups, the most the window holds, since first and last may lie
    // 120 apart. Second 321 then pushes out 200, as 321 - 120 = 201.
    for (uint32_t s = 201; s <= 320; ++s)
        ASSERT_TRUE(Insert({.sendTime = s * 1000}));
    EXPECT_EQ(tree.mirror->firstSequence, 200);
    EXPECT_EQ(tree.mirror->lastSequence, 320);
    // One second more moves the first second to 120 before it.
    ASSERT_TRUE(Insert({.sendTime = 321'000}));
    EXPECT_EQ(tree.mirror->firstSequence, 201);
    EXPECT_EQ(tree.Sequences(tree.MirrorGroups()).front(), 201);
    EXPECT_EQ(tree.MirrorGroups().GetCount(), 121);

    // Back by 5: the seconds after it are forgotten.
    ASSERT_TRUE(Insert({.sendTime = 316'000}));
    EXPECT_EQ(tree.mirror->lastSequence, 316);
    EXPECT_EQ(tree.Sequences(tree.MirrorGroups()).back(), 316);

    // Far ahead, or before the first: the mirror starts again at that second.
    for (uint32_t s : {437u, 100u}) {
        tree.Insert(MakePacket({.sendTime = s * 1000}), 1);
        EXPECT_EQ(tree.mirror->firstSequence, static_cast<int32_t>(s));
        EXPECT_EQ(tree.mirror->lastSequence, static_cast<int32_t>(s));
        EXPECT_EQ(tree.Sequences(tree.MirrorGroups()), std::vector<int32_t>{static_cast<int32_t>(s)});
    }
    // Only second 100 is left by now. It is complete with a single packet and no neighbours,
    // whereas the newest group of the cache stays incomplete.
    for (CZnObject* g = tree.MirrorGroups().GetFirstChild(); g; g = tree.MirrorGroups().GetNextChild(g))
        EXPECT_EQ(static_cast<CZnFtBaseStreamPacketGroup*>(g)->GetState(), PACKET_GROUP_STATE_COMPLETED);
}

TEST_F(Insertion, AGroupOfAnotherOriginIsLeftAlone)
{
    // The group for second 8 exists before any packet arrives and is not marked as coming from the
    // source stream. The insertion reports true, but the group stays empty.
    auto* fromPeer = new CZnFtStreamPacketGroup_AsfMedia;
    fromPeer->SetSequence(8);
    tree.Groups().AddChild(fromPeer);
    EXPECT_TRUE(Insert({.sendTime = 8'400}));
    EXPECT_EQ(fromPeer->GetCount(), 0);

    // A share connection's packets make a group of origin 2.
    auto* share = new CZnFtConnection_ShareStream;
    // The share connection sits beside the tree's own connection under the same parent, and its
    // packet is filed in the same tree, where Group(9) finds it. The origin follows the connection
    // passed in.
    tree.connection->GetParent()->AddChild(share);
    ZnByteBuffer bytes;
    const auto packet = MakePacket({.sendTime = 9'000});
    bytes.WriteBytes(packet.data(), static_cast<int32_t>(packet.size()));
    ASSERT_TRUE(InsertAsfStreamPacket(share, bytes, 1, 1000));
    EXPECT_EQ(tree.Group(9)->origin, PACKET_GROUP_ORIGIN_SHARE_STREAM);
}

TEST_F(Insertion, MissingObjectsOrBadBytesFail)
{
    EXPECT_FALSE(tree.Insert({0x82, 0x00}, 1));   // cut short
    EXPECT_FALSE(tree.Insert({0x00, 0x10, 0x5D, 1, 2}, 1)); // no error correction, cut
    // The alias links the mirror to a cache of the file. Once the valid alias is back, the same
    // packet succeeds, which shows that the alias caused both failures.
    tree.mirror->aliasId = 0;
    EXPECT_FALSE(Insert({.sendTime = 1'000}));
    tree.mirror->aliasId = 99; // names no cache of the file
    EXPECT_FALSE(Insert({.sendTime = 1'000}));
    tree.mirror->aliasId = InsertionTree::kAlias;
    EXPECT_TRUE(Insert({.sendTime = 1'000}));
    ZnByteBuffer bytes;
    const auto packet = MakePacket({.sendTime = 1'000});
    bytes.WriteBytes(packet.data(), static_cast<int32_t>(packet.size()));
    // These bytes describe the packet accepted just above, so the null connection alone accounts
    // for the failure.
    EXPECT_FALSE(InsertAsfStreamPacket(nullptr, bytes, 1, 1000));
}

// Two streams: video objects of 300 bytes in 3 packets, and audio in whole objects.
TEST_F(Insertion, CompletionFollowsContinuity)
{
    struct Case {
        const char* what;
        bool dropMiddleOfSecond2;
        bool videoInSecond3;
        int32_t state2AfterSecond3; // after the first packet of second 3
        int32_t state2AfterSecond4;
    };
    const Case cases[] = {
        {"continuous", false, true, PACKET_GROUP_STATE_COMPLETED, PACKET_GROUP_STATE_COMPLETED},
        {"packet missing in the middle", true, true, PACKET_GROUP_STATE_INCOMPLETE, PACKET_GROUP_STATE_INCOMPLETE},
        // The next second carries no video: not complete on it alone; one more
        // second confirms, as the video object before it ended whole.
        {"sparse video", false, false, PACKET_GROUP_STATE_INCOMPLETE, PACKET_GROUP_STATE_COMPLETED},
    };
    for (const auto& c : cases) {
        InsertionTree fresh;
        uint8_t videoObject = 0;
        uint8_t audioObject = 0;
        // Sends one second of the broadcast: a whole audio object, then, if wanted, a video object
        // in three parts at offsets 0, 100 and 200, stamped 100 to 102 ms into the second.
        auto second = [&](uint32_t s, bool video, bool dropMiddle) {
            // Audio first, so a second's first packet carries audio only.
            EXPECT_TRUE(fresh.Insert(MakePacket({.sendTime = s * 1000, .stream = 2, .object = audioObject++,
                                                 .objectSize = 40, .length = 40}), 1));
            // Returning here leaves videoObject unchanged, so the next video object still follows
            // the last one sent: in the sparse case, object 1 in second 2 and object 2 in second
            // 4.
            if (!video)
                return;
            for (uint32_t part = 0; part < 3; ++part) {
                // Without part 1, bytes 100 to 199 of the 300 are absent. The object number still
                // advances afterwards, so the break is inside the object and not in the numbering.
                if (dropMiddle && part == 1)
                    continue;
                EXPECT_TRUE(fresh.Insert(MakePacket({.sendTime = s * 1000 + 100 + part, .stream = 1, .object = videoObject,
                                                     .offset = part * 100, .objectSize = 300, .length = 100}), 1));
            }
            ++videoObject;
        };
        // Second 1 gives second 2 something to continue from; without it, second 2 would be the
        // oldest group and stay incomplete in each case.
        second(1, true, false);
        second(2, true, c.dropMiddleOfSecond2);
        second(3, c.videoInSecond3, false);
        EXPECT_EQ(fresh.Group(2)->GetState(), c.state2AfterSecond3) << c.what;
        second(4, true, false);
        EXPECT_EQ(fresh.Group(2)->GetState(), c.state2AfterSecond4) << c.what;
        // The oldest group of a broadcast has nothing before it; the newest waits.
        EXPECT_EQ(fresh.Group(1)->GetState(), PACKET_GROUP_STATE_INCOMPLETE) << c.what;
        EXPECT_EQ(fresh.Group(4)->GetState(), PACKET_GROUP_STATE_INCOMPLETE) << c.what;
    }
}

} // namespace
