/*
 * Checks the file store: what is written comes back in order, damaged stores are told apart, and a
 * save either replaces the old store or leaves it as it was. Most tests build record lists with
 * TwoFiles, turn them into bytes with BuildStore and read them again with ReadAll or from a real
 * file. The save tests start this same program again as a child, which saves under a file size
 * limit or in an endless loop. The parent then compares the store on disk byte for byte with the
 * stores it expects.
 */
#include "transceiver/ZnFtFileStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnScrambler.h"
#include "core/tests/TempFolder.h"
#include "platform/tests/ChildProgram.h"

extern char** environ;

namespace {

struct Record {
    uint32_t kind;
    CZnParamMessage body;
};

CZnParamMessage FileBody(const std::u16string& name, uint32_t size = 0) {
    CZnParamMessage body;
    body.SetParamUInt(PARAM_FILE_KIND, 1);
    body.SetParamString(PARAM_NAME, name);
    body.SetParamString(PARAM_OWNER_NAME, u"owner");
    // Size 0 leaves the description out altogether instead of adding an empty one. Any other size
    // is a number of UTF-16 characters, so it takes twice as many bytes.
    if (size)
        body.SetParamString(PARAM_DESCRIPTION, std::u16string(size, u'd'));
    return body;
}

std::string BuildStore(bool scramble, const std::vector<Record>& records) {
    // The helper returns a value, so it can use EXPECT but not ASSERT, which needs a void
    // function.
    ZnFtFileStoreWriter writer(scramble);
    for (const Record& record : records)
        EXPECT_TRUE(writer.AddRecord(record.kind, record.body));
    return writer.GetBytes();
}

std::vector<Record> ReadAll(std::string_view bytes, ZnFtStoreReadResult& result, ZnFtStoreReadInfo& info) {
    std::vector<Record> records;
    // Each record is copied, so the caller can still look at the bodies after the read has ended.
    // Records delivered before an error are returned too.
    result = ReadFileStoreBytes(bytes, [&](uint32_t kind, const CZnParamMessage& body) {
        records.push_back({kind, body});
        return true;
    }, &info);
    return records;
}

std::vector<std::u16string> NamesOf(const std::vector<Record>& records) {
    std::vector<std::u16string> names;
    // The header carries a build number and no name, so it would show up as an empty entry.
    for (const Record& record : records)
        if (record.kind != FT_STORE_RECORD_HEADER)
            names.push_back(record.body.GetParamString(PARAM_NAME));
    return names;
}

// A store with a header and two files, and the same with a record of an unknown
// kind between them.
std::vector<Record> TwoFiles() {
    CZnParamMessage header;
    header.SetParamUInt(PARAM_BUILD_NUMBER, 75);
    return {{FT_STORE_RECORD_HEADER, header},
            {FT_STORE_RECORD_PUBLISHED_FILE, FileBody(u"first")},
            {FT_STORE_RECORD_OPENED_FILE, FileBody(u"second")}};
}

TEST(ZnFtFileStore, RoundTripKeepsKindsBodiesAndOrder) {
    const std::vector<Record> written = TwoFiles();
    const std::string bytes = BuildStore(true, written);
    // A plain store begins with these four letters; had the writer ignored the scramble flag, they
    // would be readable here.
    EXPECT_NE(bytes.substr(0, 4), "ZNVM"); // scrambled, magic included
    ZnFtStoreReadResult result;
    ZnFtStoreReadInfo info;
    const std::vector<Record> read = ReadAll(bytes, result, info);
    EXPECT_EQ(result, ZnFtStoreReadResult::kLoaded);
    EXPECT_TRUE(info.scrambled);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].kind, written[i].kind);
        EXPECT_TRUE(CZnParamMessage::IsEqual(read[i].body, written[i].body)) << i;
    }
}

TEST(ZnFtFileStore, StoresOfEveryShape) {
    const std::string scrambled = BuildStore(true, TwoFiles());
    const std::string plain = BuildStore(false, TwoFiles());
    std::vector<Record> withUnknown = TwoFiles();
    // Position 2 lies after the header and the first file, so the reader must get past kind 9 to
    // reach "second".
    withUnknown.insert(withUnknown.begin() + 2, {9, FileBody(u"unknown")});
    // Bytes after the magic that are no record, scrambled like a real store.
    std::string garbageRecords = "ZNVM" + std::string(64, '\x7f');
    // Scrambling starts at position 0 and covers the magic too, so the reader recognises the store
    // as a scrambled one and only then meets the bad records.
    int32_t position = 0;
    ScrambleBuffer(position, reinterpret_cast<uint8_t*>(garbageRecords.data()),
                   static_cast<int32_t>(garbageRecords.size()));
    // A record (little-endian, 32-bit length) that claims about 2 GiB.
    std::string hugeClaim = "ZNVM" + std::string("\x13\xf0\xff\xff\x7f", 5) + std::string(16, '\0');

    struct Case {
        const char* name;
        std::string bytes;
        ZnFtStoreReadResult result;
        std::vector<std::u16string> names;
        bool scrambled;
    };
    // A store cut inside a record still loads with the records before the cut, and the magic alone
    // is a valid empty store. Three bytes are not enough for the magic. The huge claim is
    // 0x7FFFFFF0, or 2,147,483,632 bytes, with 16 bytes behind it; unlike an ordinary cut it
    // counts as malformed.
    const Case cases[] = {
        {"scrambled", scrambled, ZnFtStoreReadResult::kLoaded, {u"first", u"second"}, true},
        {"plain", plain, ZnFtStoreReadResult::kLoaded, {u"first", u"second"}, false},
        {"cut in the last record", scrambled.substr(0, scrambled.size() - 5), ZnFtStoreReadResult::kLoaded,
         {u"first"}, true},
        {"cut in the magic", scrambled.substr(0, 3), ZnFtStoreReadResult::kBadMagic, {}, false},
        {"magic only", scrambled.substr(0, 4), ZnFtStoreReadResult::kLoaded, {}, true},
        {"unknown kind skipped", BuildStore(true, withUnknown), ZnFtStoreReadResult::kLoaded,
         {u"first", u"second"}, true},
        {"no magic", std::string("<html>not a store</html>"), ZnFtStoreReadResult::kBadMagic, {}, false},
        {"garbage records", garbageRecords, ZnFtStoreReadResult::kMalformed, {}, true},
        {"huge length claim", hugeClaim, ZnFtStoreReadResult::kMalformed, {}, false},
    };
    for (const Case& c : cases) {
        ZnFtStoreReadResult result;
        ZnFtStoreReadInfo info;
        const std::vector<Record> read = ReadAll(c.bytes, result, info);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(NamesOf(read), c.names) << c.name;
        // Without a recognised magic there is no telling whether a store is scrambled, so the flag
        // is compared only for the other results.
        if (result != ZnFtStoreReadResult::kBadMagic) {
            EXPECT_EQ(info.scrambled, c.scrambled) << c.name;
        }
    }
}

TEST(ZnFtFileStore, RecordsThatSpanChunksAreReadFromAFile) {
    TempFolder folder;
    const std::string path = folder.File("ft.dat");
    std::vector<Record> records = TwoFiles();
    for (int i = 0; i < 30; ++i) // about 6 KiB each: records cross the 64 KiB chunks
        records.push_back({FT_STORE_RECORD_OPENED_FILE, FileBody(u"big" + std::u16string(1, char16_t(u'a' + i)), 3000)});
    // 30 descriptions of 3000 characters make about 180,000 bytes, which is more than two chunks
    // of 65,536, so some records must be put together from two reads.
    ASSERT_EQ(WriteFileStore(path, BuildStore(true, records)), 0);
    int32_t count = 0;
    ZnFtStoreReadInfo info;
    EXPECT_EQ(ReadFileStore(path, [&](uint32_t, const CZnParamMessage&) { return ++count, true; }, &info),
              ZnFtStoreReadResult::kLoaded);
    // The header, the two files of TwoFiles and the 30 big ones; the header reaches the callback
    // like any other record.
    EXPECT_EQ(count, 33);
    // Zero means that no incomplete record was left over at the end, which kLoaded alone would not
    // show.
    EXPECT_EQ(info.ignoredTail, 0);
    EXPECT_EQ(ReadFileStore(folder.File("missing.dat"), [](uint32_t, const CZnParamMessage&) { return true; }),
              ZnFtStoreReadResult::kMissing);
}

// --- saves in a child process: a full disk and a kill in the middle of saves ---

// The store the child writes on its n-th save: alternately 40 and 80 files.
std::string ChildStore(int n) {
    std::vector<Record> records = TwoFiles();
    // The result depends only on whether n is even, so two stores stand for all saves. Their sizes
    // differ, so a mixture of both would match neither. The comparison also needs equal records to
    // give equal bytes each time.
    const int files = n % 2 == 0 ? 40 : 80;
    for (int i = 0; i < files; ++i)
        records.push_back({FT_STORE_RECORD_OPENED_FILE, FileBody(u"child", 1000)});
    return BuildStore(true, records);
}

// Runs this test program as a child that runs one of the child cases below.
pid_t SpawnChild(const std::string& mode, const std::string& path, int outFd) {
    // The first argument must match the suite and test name of the child case below. The mode and
    // the path travel as environment variables.
    return test_support::SpawnSelfAsChild("ZnFtFileStoreChild.Run",
                                          {"VELMORA_STORE_CHILD=" + mode, "VELMORA_STORE_PATH=" + path}, outFd);
}

TEST(ZnFtFileStoreChild, Run) {
    const char* mode = std::getenv("VELMORA_STORE_CHILD");
    const char* path = std::getenv("VELMORA_STORE_PATH");
    // In a normal run of the test program the variables are not set and this case is skipped.
    if (!mode || !path)
        GTEST_SKIP() << "runs only as the child of the save tests";
    if (std::string(mode) == "full") {
        // A file size limit stands in for a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // ChildStore(1) holds 80 descriptions of about 2000 bytes each, far above 4096. With
        // SIGXFSZ ignored, the write beyond the limit fails with an error instead of killing the
        // process, so WriteFileStore gets to handle it.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit leaves at once, without going back into the test framework. Code 3 stands for a
        // save that reported failure, which the parent can tell from a crash or an ordinary test
        // failure.
        _exit(WriteFileStore(path, ChildStore(1)) == 0 ? 0 : 3);
    }
    // "loop": save again and again, reporting each finished save with one byte.
    for (int n = 0;; ++n) {
        if (WriteFileStore(path, ChildStore(n)) != 0)
            _exit(4);
        // Written only after WriteFileStore has returned, so each byte the parent reads stands for
        // one completed save.
        if (write(STDOUT_FILENO, &test_support::kChildSavedMark, 1) != 1)
            _exit(5);
    }
}

TEST(ZnFtFileStore, ASaveThatRunsOutOfSpaceKeepsTheOldStore) {
    TempFolder folder;
    const std::string path = folder.File("ft.dat");
    const std::string old = BuildStore(true, TwoFiles());
    // The old store must be on disk before the child starts, as it is what the failed save has to
    // leave untouched.
    WriteBytes(path, old);
    const pid_t child = SpawnChild("full", path, -1);
    ASSERT_GT(child, 0);
    EXPECT_EQ(test_support::WaitChildExit(child), 3); // the save reported its failure
    EXPECT_EQ(ReadBytes(path), old);
    size_t files = 0;
    // Counts regular files only; the one expected is ft.dat itself.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u); // no temporary file left behind
}

TEST(ZnFtFileStore, AKillDuringSavesNeverLeavesAHalfStore) {
    TempFolder folder;
    const std::string path = folder.File("ft.dat");
    // Puts a whole store in place first, so the path has valid content whenever the kill comes.
    WriteBytes(path, ChildStore(0));
    const std::string stores[2] = {ChildStore(0), ChildStore(1)};
    for (int round = 0; round < 3; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = SpawnChild("loop", path, pipeFds[1]);
        // The parent must give up its copy of the write end; otherwise the read end would never
        // report end of file if the child died early, and the wait would last until its time-out.
        close(pipeFds[1]);
        ASSERT_GT(child, 0);
        // Let a few saves finish, then kill the child in the middle of the next one.
        const int saves = test_support::WaitForSaveMarks(pipeFds[0], 3 + round * 2, std::chrono::seconds(30));
        // The rounds wait for 3, 5 and 7 saves, so the kill falls at different points of the
        // child's work.
        kill(child, SIGKILL);
        // 128 plus the signal number, 137 for SIGKILL, shows that the kill ended the child and not
        // one of its own exits with 4 or 5.
        EXPECT_EQ(test_support::WaitChildExit(child), 128 + SIGKILL);
        close(pipeFds[0]);
        EXPECT_GE(saves, 3);
        const std::string bytes = ReadBytes(path);
        // Either store is fine, since the kill may come before or after the new one takes the old
        // one's place. Anything else would be a half-written file.
        EXPECT_TRUE(bytes == stores[0] || bytes == stores[1]) << "round " << round << ": " << bytes.size() << " bytes";
    }
}

} // namespace
