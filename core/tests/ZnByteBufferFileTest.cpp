/*
 * Exercises the buffer's file side against real files: writing unread bytes out by rewrite or
 * append, and pulling bytes in from a descriptor. Each test gets its own temporary folder from the
 * fixture, seeds files through the code under test, then reads them back with a plain stream so
 * that the check does not depend on the buffer. The failure tests change process or folder state,
 * such as a size limit or a mode, and must put it back before the folder is deleted.
 */
#include "core/ZnByteBuffer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class ZnByteBufferFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/znbufXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static ZnByteBuffer Text(const std::string& text)
    {
        ZnByteBuffer b;
        b.WriteBytes(text.data(), static_cast<int32_t>(text.size()));
        return b;
    }
    int FileCount() const
    {
        int n = 0;
        DIR* d = ::opendir(m_folder.c_str());
        // Names starting with a dot are skipped, which drops "." and ".."; a subfolder counts as
        // one entry and is not descended into.
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
        return n;
    }

    std::string m_folder;
};

TEST_F(ZnByteBufferFile, RewriteAppendAndBackslashPaths)
{
    ::mkdir((m_folder + "/config").c_str(), 0755);
    const std::string path = m_folder + "/config/kncache.dat";
    const std::string windowsPath = m_folder + "\\config\\kncache.dat";

    // Skipping "xx" shows that writing starts at the read position, 2, and leaves that position
    // where it was, since the call only looks at the unread part.
    ZnByteBuffer b = Text("xxhello");
    b.Skip(2);
    ASSERT_TRUE(b.WriteUnreadToFile(std::string_view(windowsPath), false));
    EXPECT_EQ(ReadFile(path), "hello");
    EXPECT_EQ(b.GetReadPosition(), 2);

    ASSERT_TRUE(Text(" world").WriteUnreadToFile(std::u16string(windowsPath.begin(), windowsPath.end()), true));
    EXPECT_EQ(ReadFile(path), "hello world");

    ASSERT_TRUE(Text("new").WriteUnreadToFile(std::string_view(path), false));
    EXPECT_EQ(ReadFile(path), "new");

    ASSERT_TRUE(ZnByteBuffer().WriteUnreadToFile(std::string_view(path), false)); // nothing unread: untouched
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(FileCount(), 1);
}

TEST_F(ZnByteBufferFile, RewriteThroughALinkKeepsTheLink)
{
    const std::string target = m_folder + "/real.ini";
    const std::string link = m_folder + "/link.ini";
    ASSERT_TRUE(Text("old").WriteUnreadToFile(std::string_view(target), false));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(Text("new").WriteUnreadToFile(std::string_view(link), false));
    struct stat st {};
    // lstat describes the link itself where stat would follow it, so a rewrite that replaced the
    // link with a regular file is caught here.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(target), "new");
}

TEST_F(ZnByteBufferFile, MissingFolderReportsFailure)
{
    EXPECT_FALSE(Text("data").WriteUnreadToFile(std::string_view(m_folder + "/none/file.dat"), false));
    EXPECT_FALSE(Text("data").WriteUnreadToFile(std::string_view(m_folder + "/none/file.dat"), true));
}

// A full disk, simulated with a file size limit: the old file stays whole and no
// temporary file is left behind.
TEST_F(ZnByteBufferFile, FailedWriteLeavesOldFileIntact)
{
    const std::string path = m_folder + "/ft.dat";
    const std::string old(50, 'o');
    ASSERT_TRUE(Text(old).WriteUnreadToFile(std::string_view(path), false));

    // Crossing RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; once ignored, the
    // write call returns an error that the buffer can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Only the soft limit is lowered, so the old value can be restored without privileges. With
    // 100 bytes allowed and 50 in the file, both the 1000-byte rewrite and the append to 1050 must
    // fail partway.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ZnByteBuffer big = Text(std::string(1000, 'n'));
    // Results are kept and checked only after the limit and the handler are restored, because the
    // limit applies to the whole process, including any report file the test runner writes.
    const bool rewritten = big.WriteUnreadToFile(std::string_view(path), false);
    const bool appended = big.WriteUnreadToFile(std::string_view(path), true);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(rewritten);
    EXPECT_FALSE(appended);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(FileCount(), 1);
}

TEST_F(ZnByteBufferFile, UnwritableFolderReportsFailure)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const std::string path = m_folder + "/settings.ini";
    ASSERT_TRUE(Text("old").WriteUnreadToFile(std::string_view(path), false));
    ::chmod(m_folder.c_str(), 0500);
    // Mode 0500 forbids creating or renaming entries in the folder, so the rewrite fails and the
    // old content stays. The mode is put back afterwards so that TearDown can delete the folder.
    EXPECT_FALSE(Text("new").WriteUnreadToFile(std::string_view(path), false));
    ::chmod(m_folder.c_str(), 0700);
    EXPECT_EQ(ReadFile(path), "old");
}

TEST_F(ZnByteBufferFile, AppendFromFileInChunks)
{
    const std::string path = m_folder + "/in.bin";
    std::string data(1300, '\0');
    // Multiplying by 7, which is odd, runs through all 256 byte values before repeating, so zero
    // and high bytes are covered too.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(Text(data).WriteUnreadToFile(std::string_view(path), false));

    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ZnByteBuffer b;
    // A count of -2 reads nothing and must not move the descriptor, otherwise the next totals
    // would be off. -1 means up to the end of the file: after 700 of 1300 bytes it yields 600,
    // then 0.
    EXPECT_EQ(b.AppendFromFile(-2, fd), 0);
    EXPECT_EQ(b.AppendFromFile(700, fd), 700);
    EXPECT_EQ(b.AppendFromFile(-1, fd), 600);
    EXPECT_EQ(b.AppendFromFile(-1, fd), 0);
    ::close(fd);
    ASSERT_EQ(b.GetUnreadCount(), 1300);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetReadPointer()), 1300), data);
}

} // namespace
