/*
 * Checks the ASF stream header in two ways. The ring test fills the header info by hand and
 * follows how the durations set the size of the sequence ring, and with it the distance between
 * two sequences. The dump test parses the header of a file made by ffmpeg, prints it as text and
 * reads the hex part back to the same bytes.
 */
#include "transceiver/ZnFtStreamHeader_Asf.h"

#include <gtest/gtest.h>

#include "AsfTestFiles.h"

namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(CZnFtStreamHeader_Asf, RingSizeOfBroadcastAndCompleteFile)
{
    CZnFtStreamHeader_Asf header;
    auto& info = header.GetInfo();
    EXPECT_EQ(header.GetSequenceRingSize(), 4294967u);
    EXPECT_EQ(header.AdvanceSequence(4294967, 1), 0u);
    EXPECT_EQ(header.AdvanceSequence(0, -1), 4294967u);
    EXPECT_EQ(header.SequenceDistance(4294967 - 7, 5), 12);

    info.dataPacketCount = 100;
    info.playDuration = 60'000'000;
    // The ring follows the send duration, not the play duration: 50'920'000 / 10'000'000 gives 5
    // whole seconds, plus one for second 0, makes 6. The play duration of 60'000'000 would give 7.
    info.sendDuration = 50'920'000; // 100-ns units: 5.092 s, sequences 0 to 5
    EXPECT_EQ(header.GetSequenceRingSize(), 6u);
    EXPECT_EQ(header.SequenceDistance(0, 2), 2);
    // Across the wrap the way is 5, 0, 1, so the distance is 2 and not -4.
    EXPECT_EQ(header.SequenceDistance(5, 1), 2);
    info.sendDuration = 9'999'999; // under a second: all in second 0
    EXPECT_EQ(header.GetSequenceRingSize(), 1u);
    info.sendDuration = 50'000'000;
    info.playDuration = 0; // not a complete file after all
    EXPECT_EQ(header.GetSequenceRingSize(), 4294967u);
    info.maxBitrate = 464000;
    EXPECT_EQ(header.GetMaxBitRate(), 464000);
}

TEST(CZnFtStreamHeader_Asf, DumpOfARealHeader)
{
    ASF_REQUIRE_FFMPEG();
    const std::string path = asftest::MakeAsf("complete.asf", "");
    ASSERT_FALSE(path.empty());
    const auto split = asftest::SplitFile(asftest::ReadFileBytes(path), 3200);
    ZnByteBuffer buffer;
    buffer.WriteBytes(split.header.data(), static_cast<int32_t>(split.header.size()));
    CZnFtStreamHeader_Asf header;
    // The parser must take the header to its last byte, and the dump below prints the info it
    // fills.
    ASSERT_EQ(AsfHeaderParser(buffer, header.GetInfo()), static_cast<int32_t>(split.header.size()));
    auto lines = asftest::DumpLines(header);
    EXPECT_TRUE(HasLine(lines, "Title:\tT"));
    EXPECT_TRUE(HasLine(lines, "Min Packet Size:\t3200"));
    EXPECT_TRUE(HasLine(lines, "File Property Offset:\t30"));
    EXPECT_TRUE(HasLine(lines, "Is Archieve:\tyes"));
    char bufferLine[64];
    std::snprintf(bufferLine, sizeof bufferLine, "ASF Header Buffer(%zu(0x%zx) bytes):", split.header.size(), split.header.size());
    EXPECT_TRUE(HasLine(lines, bufferLine));
    // The hex dump reads back to the header bytes.
    std::string dump;
    // Everything after the heading is read as hex, so the hex dump has to stay the last section of
    // the output.
    for (auto it = std::find(lines.begin(), lines.end(), std::string(bufferLine)) + 1; it != lines.end(); ++it)
        dump += *it + "\n";
    ZnByteBuffer back;
    back.ParseHexDump(dump);
    EXPECT_EQ(back, header.GetInfo().rawHeader);
    // Play duration in the dump carries thousands separators.
    const auto play = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Play Duration:\t", 0) == 0; });
    ASSERT_NE(play, lines.end());
    std::string digits;
    // 15 is the length of the label "Play Duration:" with its tab.
    for (char c : play->substr(15))
        if (c != ',')
            digits.push_back(c);
    EXPECT_EQ(digits, std::to_string(header.GetInfo().playDuration));
    // The loop above accepts a number without commas too, so the length proves they are there: 8
    // digits take (8 - 1) / 3 = 2 commas, 10 characters in all.
    EXPECT_EQ(play->size() - 15, digits.size() + (digits.size() - 1) / 3);
}

} // namespace
