// The console program as a user meets it: its switches, its first start under
// kill -9, damaged settings, a full or read-only disk and a stop during start-up.
#include "app/ZnSettingsFiles.h"
#include "core/ZnAppProfile.h"
#include "core/ZnIniText.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "resources/ZnResources.h"
#include "app/tests/ProgramChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace {

using program_test::ChildOptions;
using program_test::Folder;
using program_test::PrivateNetwork;
using program_test::ProgramChild;

namespace fs = std::filesystem;

// Runs the console program as child processes, each on a temporary data folder of its own, and
// judges it by exit code, by its two output streams and by the files it leaves. Where a test has
// several cases they are started together and checked afterwards, so their running times overlap.
// The tests on the fixture need a private network namespace and are skipped without one. Two of
// them share one yardstick for a settings file, which rebuilds the expected text around the port
// found in the file. The kill test also calls the settings code in this process, standing in for
// the next start.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A first-start settings file: the built-in text with one peer range in 30000..49999.
::testing::AssertionResult IsCompleteFirstStartFile(const std::string& bytes) {
    const ZnIniText text(bytes);
    const auto port = text.FindValue("Settings\\NetListeners\\TcpOverIpv4\\RadadAvored", "MinPort");
    if (!port)
        return ::testing::AssertionFailure() << "no peer range in:\n" << bytes;
    // atoi turns a value without leading digits into 0, which the range check below then refuses.
    const int first = std::atoi(std::string(*port).c_str());
    if (first < 30000 || first > 49999)
        return ::testing::AssertionFailure() << "peer range starts at " << first;
    // The port differs from start to start, so the one in the file is fed back into the builder: a
    // file with MinPort 31000 is compared with the text for 31000. A file cut off after that key
    // still yields a port, but fails the byte comparison.
    const std::string expected = BuildFirstStartSettings(*FindBuiltInResource("settings.ini"), uint32_t(first));
    if (bytes != expected)
        return ::testing::AssertionFailure() << "not the whole first-start file:\n" << bytes;
    return ::testing::AssertionSuccess();
}

// Both texts are looked for anywhere in their stream, so further output does not fail a case.
struct SwitchCase {
    std::vector<std::string> arguments;
    int exitCode;
    const char* onStdout;
    const char* onStderr;
};

TEST(VelmoraConsole, HelpPrintsTheUsageAndUnknownSwitchesAreRefused) {
    const SwitchCase cases[] = {
        {{"--help"}, 0, "usage: velmora", ""},
        {{"-h"}, 0, "usage: velmora", ""},
        {{"/?"}, 0, "usage: velmora", ""},
        {{"--bogus"}, 2, "", "unknown switch --bogus\nusage: velmora"},
        {{"-P", "vm://x"}, 2, "", "unknown switch -P\n"},  // "p" is known in lower case only
        {{"-New", "-frobnicate"}, 2, "", "unknown switch -frobnicate\n"},
    };
    // All at once: each is a program start of its own.
    std::vector<std::unique_ptr<TempFolder>> folders;
    // Declared after the folders and so destroyed before them, also when an ASSERT leaves the test
    // early.
    std::vector<std::unique_ptr<ProgramChild>> children;
    for (const SwitchCase& c : cases) {
        folders.push_back(std::make_unique<TempFolder>());
        children.push_back(
            std::make_unique<ProgramChild>(folders.back()->Path(), ChildOptions{c.arguments, false, Folder::kAsIs}));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SwitchCase& c = cases[i];
        ProgramChild& child = *children[i];
        SCOPED_TRACE(c.arguments.back());
        ASSERT_TRUE(child.Started());
        // The exit is awaited before the streams are searched, so a text printed late is not
        // missed.
        EXPECT_EQ(child.WaitForExit(), c.exitCode) << child.Output();
        EXPECT_TRUE(Contains(child.Stdout(), c.onStdout)) << child.Output();
        EXPECT_TRUE(Contains(child.Stderr(), c.onStderr)) << child.Output();
        // The settings file lives in config, so a missing folder shows that the program ended
        // before it prepared any settings.
        EXPECT_FALSE(fs::exists(folders[i]->Path() / "config")) << "nothing starts";
    }
}

class VelmoraFirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!PrivateNetwork::Get().Available())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
    }
};

TEST_F(VelmoraFirstStart, KillAtAnyMomentLeavesNoFileOrAWholeOne) {
    constexpr int kTries = 24;  // each try starts a sanitized program: about a third of a CPU second
    constexpr int kBatch = 8;  // children of a batch run together, each killed at its own moment
    // The fixed seed repeats the same delays on every run; scheduling still shifts where in the
    // start-up each kill lands.
    std::mt19937 random(20261215);
    // Counted from the line the program prints just before its start-up begins.
    std::uniform_int_distribution<int> delayMs(0, 30);
    int absent = 0;
    int whole = 0;
    std::vector<std::unique_ptr<TempFolder>> withLeftovers;
    // Each pass makes a full batch, so kTries must stay a multiple of kBatch: 24 and 8 give three
    // passes and 24 results, while 25 would give four passes and 32 results, and the sum checked
    // at the end would be wrong.
    for (int first = 0; first < kTries; first += kBatch) {
        struct Try {
            // Comes before the child so that the child is destroyed first.
            std::unique_ptr<TempFolder> data;
            std::unique_ptr<ProgramChild> child;
            int delay = 0;
            // Empty until the child has printed its data folder line; the delay counts from the
            // moment that line is seen, not from the launch.
            std::optional<std::chrono::steady_clock::time_point> killAt;
            bool killed = false;
        };
        std::vector<Try> tries(kBatch);
        for (Try& t : tries) {
            t.data = std::make_unique<TempFolder>();
            t.delay = delayMs(random);
            t.child = std::make_unique<ProgramChild>(t.data->Path());
            ASSERT_TRUE(t.child->Started());
        }
        // One deadline serves the whole batch. A child not killed by then ends the test at the
        // ASSERT on killed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(program_test::kWaitMs);
        for (int left = kBatch; left > 0 && std::chrono::steady_clock::now() < deadline;) {
            for (Try& t : tries) {
                const auto now = std::chrono::steady_clock::now();
                if (!t.killAt && t.child->HasLineNow("data folder: " + t.data->Path().string()))
                    t.killAt = now + std::chrono::milliseconds(t.delay);
                // With a delay of 0, killAt equals now and the kill follows in the same pass; a
                // longer delay waits for a later pass. The killed flag keeps a child from being
                // counted twice in left.
                if (!t.killed && t.killAt && now >= *t.killAt) {
                    t.child->KillNow();
                    t.killed = true;
                    --left;
                }
            }
            // Without descriptors poll merely sleeps, here 1 ms, which keeps the loop from
            // spinning and still lets kill moments differ by about a millisecond.
            pollfd none{-1, 0, 0};
            poll(&none, 0, 1);  // the moments of the kills are what varies, not a wait for anything
        }
        for (Try& t : tries) {
            SCOPED_TRACE("killed " + std::to_string(t.delay) + " ms into the start-up");
            ASSERT_TRUE(t.killed) << t.child->Output();
            const fs::path settings = t.data->Path() / "config" / "settings.ini";
            // No file at all is a good outcome, since the kill may come before the rename; a
            // partial file is not.
            if (!fs::exists(settings)) {
                ++absent;
            } else {
                ASSERT_TRUE(IsCompleteFirstStartFile(ReadBytes(settings.string())));
                ++whole;
            }
            // An early kill may leave no config folder, so that is asked first. The folder is
            // moved out of the try because tries, and the folders it still owns, end with this
            // batch.
            if (fs::is_directory(t.data->Path() / "config") &&
                CountFilesOtherThan(t.data->Path() / "config", "settings.ini") > 0)
                withLeftovers.push_back(std::move(t.data));
        }
    }
    EXPECT_EQ(absent + whole, kTries);
    // The next start clears what a kill left between writing and renaming.
    for (const auto& data : withLeftovers) {
        // The data folder is set first, because the calls after it get only the profile to find it
        // by.
        ZnAppProfile profile;
        profile.SetDataFolder(platform::Utf8ToUtf16(data->Path().string()) + u"\\");
        UseSettingsFileInDataFolder(profile);
        ASSERT_TRUE(PrepareSettingsFiles(profile));
        std::string names;
        for (const auto& entry : fs::directory_iterator(data->Path() / "config"))
            names += entry.path().filename().string() + " ";
        EXPECT_EQ(CountFilesOtherThan(data->Path() / "config", "settings.ini"), 0) << names;
        EXPECT_TRUE(IsCompleteFirstStartFile(ReadBytes((data->Path() / "config" / "settings.ini").string())));
    }
}

struct DamageCase {
    const char* name;
    // Called with config already made but nothing at the settings path, so a case can put a file,
    // a folder or a link there.
    std::function<void(const fs::path& settings)> make;
    Folder folder;
    const char* onStderr;  // besides the path of the settings file
    // True expects the line "running" and exit code 0 after SIGTERM; false expects the program to
    // give up by itself with 1.
    bool runs;
};

TEST_F(VelmoraFirstStart, DamagedSettingsAreReportedAndNeverLeaveADeafNode) {
    // The binary case passes its length, 11, because the text holds zero bytes that would
    // otherwise end it. It also holds a section line, so a missing section cannot be the reason
    // reported. Its first byte is a literal of its own, since the E after it would be read as
    // another hex digit.
    const DamageCase cases[] = {
        {"empty", [](const fs::path& p) { WriteBytes(p.string(), ""); }, Folder::kAsIs, "(it is empty); it was kept as",
         true},
        {"garbage", [](const fs::path& p) { WriteBytes(p.string(), "%%%% no settings here\n"); }, Folder::kAsIs,
         "(it holds no settings section); it was kept as", true},
        {"binary", [](const fs::path& p) { WriteBytes(p.string(), std::string("\x7f" "ELF\0\0\x01[a]\n", 11)); },
         Folder::kAsIs, "(it holds binary data); it was kept as", true},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, Folder::kAsIs, "(it is a folder); it was kept as",
         true},
        {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); }, Folder::kAsIs,
         "(it is a link to nothing); it was kept as", true},
        {"listeners off",
         [](const fs::path& p) { WriteBytes(p.string(), "[Settings\\NetListeners\\TcpOverIpv4\\RadadAvored]\nEnabled=no\n"); },
         Folder::kAsIs, "no peer listener: no peer-sharing section of", true},
        {"empty and unwritable", [](const fs::path& p) { WriteBytes(p.string(), ""); }, Folder::kConfigReadOnly,
         "start-up failed: the settings file", false},
        {"full disk at first start", [](const fs::path&) {}, Folder::kFull,
         "start-up failed: cannot write the settings file", false},
    };
    // All at once, each in a data folder of its own; their listeners share the
    // private network, and a port another one holds is skipped as on any machine.
    std::vector<std::unique_ptr<TempFolder>> folders;
    std::vector<std::unique_ptr<ProgramChild>> children;
    for (const DamageCase& c : cases) {
        folders.push_back(std::make_unique<TempFolder>());
        const fs::path settings = folders.back()->Path() / "config" / "settings.ini";
        fs::create_directories(settings.parent_path());
        // The damage must be in place before the child starts, as the settings are read during
        // start-up.
        c.make(settings);
        children.push_back(std::make_unique<ProgramChild>(folders.back()->Path(), ChildOptions{{}, true, c.folder}));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const DamageCase& c = cases[i];
        ProgramChild& child = *children[i];
        SCOPED_TRACE(c.name);
        const fs::path settings = folders[i]->Path() / "config" / "settings.ini";
        ASSERT_TRUE(child.Started());
        if (c.runs) {
            // The signal has to wait for this line: a SIGTERM during start-up ends the program
            // with 128 + SIGTERM instead of 0.
            ASSERT_TRUE(child.WaitForLine("running")) << child.Output();
            child.Signal(SIGTERM);
        }
        const int exitCode = child.WaitForExit();
        EXPECT_EQ(exitCode, c.runs ? 0 : 1) << child.Output();
        EXPECT_TRUE(Contains(child.Stderr(), c.onStderr)) << child.Output();
        EXPECT_TRUE(Contains(child.Stderr(), settings.string())) << child.Output();
        if (c.folder == Folder::kConfigReadOnly) {
            EXPECT_TRUE(Contains(child.Stderr(), "Read-only file system")) << child.Output();
            // The reason is kept in the dump file as well.
            std::string dumps;
            for (const auto& entry : fs::directory_iterator(folders[i]->Path() / "logs"))
                dumps += ReadBytes(entry.path().string());
            EXPECT_TRUE(Contains(dumps, "start-up failed: the settings file")) << dumps;
        }
        if (c.folder == Folder::kFull) {
            EXPECT_TRUE(Contains(child.Stderr(), "No space left on device")) << child.Output();
        }
        // Picks the five cases whose damaged file is kept under another name, leaving a fresh
        // first-start file in its place. The "listeners off" case runs too, but must report the
        // missing peer listener that is ruled out here.
        if (c.runs && Contains(c.onStderr, "kept as")) {
            EXPECT_TRUE(IsCompleteFirstStartFile(ReadBytes(settings.string())));
            EXPECT_TRUE(Contains(child.Stdout(), "peers TCP: 0.0.0.0:")) << child.Output();
            EXPECT_FALSE(Contains(child.Stderr(), "no peer listener")) << child.Output();
        }
    }
}

TEST_F(VelmoraFirstStart, AStopDuringAStartUpThatTakesLongEndsItAtOnce) {
    TempFolder data;
    fs::create_directories(data.Path() / "config");
    {
        // Millions of keys: reading them takes far longer than the signal needs to arrive.
        std::string block;
        // One block of 50000 keys is built once and written under 40 section names, which makes
        // 2,000,000 keys.
        for (int i = 0; i < 50000; ++i)
            block += "key" + std::to_string(i) + "=value\r\n";
        // The stream lives in a block of its own, so it is flushed and closed before the program
        // starts to read the file.
        std::ofstream out(data.Path() / "config" / "settings.ini", std::ios::binary);
        for (int section = 0; section < 40; ++section)
            out << "[Settings\\Bulk" << section << "]\r\n" << block;
    }
    ProgramChild child(data.Path());
    ASSERT_TRUE(child.Started());
    // This line comes just before the start-up begins, so the signal arrives while the settings
    // are being read.
    ASSERT_TRUE(child.WaitForLine("data folder: " + data.Path().string())) << child.Output();
    child.Signal(SIGTERM);
    // SIGTERM is 15, so the code is 143, which tells this stop from the 0 of a program stopped
    // while running.
    EXPECT_EQ(child.WaitForExit(), 128 + SIGTERM) << child.Output();
    EXPECT_TRUE(Contains(child.Stderr(), "stopped during start-up")) << child.Output();
    EXPECT_FALSE(Contains(child.Stdout(), "running")) << child.Output();
}

} // namespace
