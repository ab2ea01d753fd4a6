/*
 * Checks a file used as block storage: a write stores a buffer in free or new blocks and reports
 * where as byte ranges, and a read takes those ranges, returns the bytes and frees the blocks.
 * Ranges are therefore good for one read, and their blocks may go to the next write. The tests
 * follow block numbers and file sizes through such cycles, including failing reads, a nameless
 * temporary file and truncation.
 */
#include "core/ZnCacheFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>
#include <string>

#include "platform/Clock.h"

namespace {

class ZnCacheFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zncacheXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        const std::string path = m_folder + "\\kncache.dat"; // the program's own spelling
        m_cache.SetPath(std::u16string(path.begin(), path.end()));
    }
    // This runs before m_cache is destroyed, so the file may still be open; POSIX allows an open
    // file to be unlinked.
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

    static ZnByteBuffer Filled(int32_t n, uint8_t seed)
    {
        ZnByteBuffer b;
        for (int32_t i = 0; i < n; ++i)
            b.WriteUInt8(static_cast<uint8_t>(seed + i * 31));
        return b;
    }
    // The size comes from the file system, independently of the cache's own bookkeeping; -1 means
    // the file could not be examined.
    int64_t SizeOnDisk() const
    {
        struct stat st {};
        return ::stat((m_folder + "/kncache.dat").c_str(), &st) == 0 ? st.st_size : -1;
    }

    std::string m_folder;
    ZnCacheFile m_cache;
};

TEST_F(ZnCacheFileTest, WritePadsReadFreesAndWriteReusesLowestBlock)
{
    // The second clock value is in milliseconds, and the last use is expected in whole seconds:
    // 1,800,000,000,000 becomes 1,800,000,000.
    platform::ManualClock clock(1000, 1'800'000'000'000);
    platform::ScopedClock scoped(clock);

    const ZnByteBuffer data = Filled(10000, 1);
    ZnRangeList ranges;
    ASSERT_TRUE(m_cache.WriteBuffer(ranges, data));
    ASSERT_EQ(ranges.GetCount(), 1);
    EXPECT_EQ(ranges[0].begin, 0);
    EXPECT_EQ(ranges[0].end, 10000);
    // 10000 bytes take two blocks of 8192, so the file is padded to 16384, while the range still
    // ends at 10000 and keeps the padding out of later reads.
    EXPECT_EQ(m_cache.GetFileSize(), 16384);
    EXPECT_EQ(SizeOnDisk(), 16384);
    EXPECT_EQ(data.GetUnreadCount(), 10000); // caller's buffer untouched
    EXPECT_EQ(m_cache.GetLastUse(), 1'800'000'000);

    ZnByteBuffer back;
    back.WriteUInt8(0xEE); // cleared first
    ASSERT_TRUE(m_cache.ReadRanges(back, ranges));
    EXPECT_TRUE(back.IsEqual(data));
    // Reading has released both blocks, but the file keeps its size; the small write below takes
    // block 0 again instead of growing it.
    EXPECT_EQ(m_cache.GetFreeBlocks(), (std::set<int64_t>{0, 1}));

    ZnRangeList small;
    ASSERT_TRUE(m_cache.WriteBuffer(small, Filled(100, 7)));
    ASSERT_EQ(small.GetCount(), 1);
    EXPECT_EQ(small[0].begin, 0);
    EXPECT_EQ(small[0].end, 100);
    EXPECT_EQ(m_cache.GetFreeBlocks(), (std::set<int64_t>{1}));
    EXPECT_EQ(SizeOnDisk(), 16384);
}

TEST_F(ZnCacheFileTest, AdjacentFreeBlocksGiveOneRangeAndSplitWritesSpanBlocks)
{
    m_cache.SetBlockSize(512);
    ZnRangeList a, b, c;
    ASSERT_TRUE(m_cache.WriteBuffer(a, Filled(1024, 1))); // blocks 0, 1
    // This block stays in use between the two freed areas, which is what forces the later write to
    // split.
    ASSERT_TRUE(m_cache.WriteBuffer(b, Filled(100, 2)));  // block 2
    ASSERT_TRUE(m_cache.WriteBuffer(c, Filled(600, 3)));  // blocks 3, 4
    ZnByteBuffer out;
    ASSERT_TRUE(m_cache.ReadRanges(out, a));
    ASSERT_TRUE(m_cache.ReadRanges(out, c));
    EXPECT_EQ(m_cache.GetFreeBlocks(), (std::set<int64_t>{0, 1, 3, 4}));

    // 0 and 1 lie next to each other: one range; then 3 is not next to 1: a new range.
    const ZnByteBuffer big = Filled(1500, 4);
    ZnRangeList d;
    // 1500 bytes need three blocks, and the lowest free ones are 0, 1 and 3. The first range holds
    // 1024 bytes; the other 476 start at 3 * 512 = 1536. Block 4 stays free.
    ASSERT_TRUE(m_cache.WriteBuffer(d, big));
    ASSERT_EQ(d.GetCount(), 2);
    EXPECT_EQ(d[0].begin, 0);
    EXPECT_EQ(d[0].end, 1024);
    EXPECT_EQ(d[1].begin, 1536);
    EXPECT_EQ(d[1].end, 1536 + 476);
    ASSERT_TRUE(m_cache.ReadRanges(out, d));
    EXPECT_TRUE(out.IsEqual(big));
    // The block between the two ranges must have survived the split write around it.
    ASSERT_TRUE(m_cache.ReadRanges(out, b));
    EXPECT_EQ(out.GetUnreadCount(), 100);
}

TEST_F(ZnCacheFileTest, BadRangesAndEmptyPathFail)
{
    ZnRangeList ranges;
    ASSERT_TRUE(m_cache.WriteBuffer(ranges, Filled(10, 1)));
    ZnRangeList bogus;
    bogus.Add(ZnFileRange{0, 1 << 20}); // beyond what was written
    ZnByteBuffer out;
    EXPECT_FALSE(m_cache.ReadRanges(out, bogus));
    // The end lies before the beginning. Neither bad range may free a block, or the ten bytes
    // still stored could be overwritten by a later write.
    bogus[0] = ZnFileRange{5, 2};
    EXPECT_FALSE(m_cache.ReadRanges(out, bogus));
    EXPECT_TRUE(m_cache.GetFreeBlocks().empty());

    ZnCacheFile noPath;
    EXPECT_FALSE(noPath.Open());
    EXPECT_FALSE(noPath.WriteBuffer(ranges, Filled(1, 1)));
    ZnRangeList none;
    EXPECT_TRUE(noPath.WriteBuffer(none, ZnByteBuffer())); // nothing to store
    EXPECT_EQ(none.GetCount(), 0);
}

} // namespace

namespace {

TEST(ZnCacheFileOwnership, FailedReadFreesItsBlocksAndTemporaryFilesHaveNoName)
{
    char pattern[] = "/tmp/cachefileXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    ZnCacheFile cache;
    cache.SetBlockSize(512);
    ASSERT_TRUE(cache.CreateTemporary(std::u16string(folder.begin(), folder.end()), u"~VM"));
    // rmdir succeeds only on an empty folder, so this proves that the name is already gone while
    // the open handle keeps the data usable.
    EXPECT_EQ(::rmdir(folder.c_str()), 0) << "the file keeps no name in its folder";
    EXPECT_FALSE(cache.CreateTemporary(u"/tmp", u"~VM")); // already open

    ZnByteBuffer data;
    const std::vector<uint8_t> bytes(1300, 7);
    data.WriteBytes(bytes.data(), 1300);
    ZnRangeList ranges;
    ASSERT_TRUE(cache.WriteBuffer(ranges, data));
    // 1300 bytes round up to three blocks of 512, numbers 0 to 2. The bad range added next starts
    // at 4096, which is block 8 and past the end.
    ASSERT_EQ(cache.GetFileSize(), 1536);

    // One good range and one that names nothing in the file: the read fails, the good
    // range's blocks are free again, nothing is invented for the bad one.
    ranges.Add(ZnFileRange{4096, 5000});
    ZnByteBuffer out;
    EXPECT_FALSE(cache.ReadRanges(out, ranges));
    EXPECT_EQ(cache.GetFreeBlocks(), (std::set<int64_t>{0, 1, 2}));

    // Truncating also has to forget the free blocks, since they no longer exist in the file; the
    // next write starts again at offset 0.
    ASSERT_TRUE(cache.Truncate());
    EXPECT_EQ(cache.GetFileSize(), 0);
    EXPECT_TRUE(cache.GetFreeBlocks().empty());
    ZnRangeList again;
    ASSERT_TRUE(cache.WriteBuffer(again, data));
    EXPECT_EQ(again[0].begin, 0);
    cache.Close();
    EXPECT_FALSE(cache.IsOpen());
}

} // namespace
