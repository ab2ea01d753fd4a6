// Two real copies of the program on one data folder: the later start hands its
// command to the running copy and ends.
#include "app/ZnInstanceSocket.h"
#include "app/ZnSchemeRegistration.h"
#include "app/tests/ProgramChild.h"
#include "core/tests/TempFolder.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "transceiver/ZnChannelLink.h"
#include "transceiver/ZnFtFileStore.h"
#include "platform/Utf.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using program_test::ChildOptions;
using program_test::Folder;
using program_test::ProgramChild;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class VelmoraInstance : public ::testing::Test {
protected:
    void SetUp() override {
        if (!program_test::PrivateNetwork::Get().Available())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
    }
    // A later start on the same data folder, run to its end.
    struct Ended {
        int exitCode;
        std::string stdoutText;
        std::string stderrText;
        std::string output;
    };
    Ended RunLater(std::vector<std::string> arguments) {
        ProgramChild later(m_data.Path(), ChildOptions{std::move(arguments), true, Folder::kAsIs});
        const int code = later.WaitForExit();
        return {code, later.Stdout(), later.Stderr(), later.Output()};
    }
    TempFolder m_data;
};

TEST_F(VelmoraInstance, LaterStartsHandOverToTheRunningCopy) {
    ProgramChild first(m_data.Path());
    ASSERT_TRUE(first.WaitForLine("running")) << first.Output();

    const std::string link = platform::Utf16ToUtf8(
        BuildChannelLink(UINT128(1, 2), 1, u"news", u"example.org", u"", u"news"));
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* onStdout;
        const char* onStderr;
    };
    const Case cases[] = {
        {{link}, 0, "handed over to the running copy", ""},
        {{"-NoPlayer", link + " -New"}, 0, "handed over to the running copy", ""},
        {{"-close", link}, 0, "handed over to the running copy", ""},
        {{}, 0, "handed over to the running copy", ""},
        {{"-Background"}, 0, "handed over to the running copy", ""},
        {{"-New", link}, 1, "", "already runs on the data folder "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? std::string("no arguments") : c.arguments.front());
        const Ended later = RunLater(c.arguments);
        EXPECT_EQ(later.exitCode, c.exitCode) << later.output;
        EXPECT_TRUE(Contains(later.stdoutText, c.onStdout)) << later.output;
        EXPECT_TRUE(Contains(later.stderrText, c.onStderr)) << later.output;
        if (*c.onStderr) {
            EXPECT_TRUE(Contains(later.stderrText, m_data.Path().string())) << "the folder is named";
        }
        EXPECT_FALSE(Contains(later.stdoutText, "running\n")) << "no second set of modules";
    }

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 0) << first.Output();
}

// Whether the store of open channels in `data` holds the channel `id`.
bool StoreHolds(const fs::path& data, const UINT128& id) {
    bool found = false;
    ReadFileStore((data / "config" / "ft.dat").string(), [&](uint32_t kind, const CZnParamMessage& body) {
        found = found || (kind != FT_STORE_RECORD_HEADER && body.GetParamUInt128(PARAM_FILE_HASH) == id);
        return true;
    });
    return found;
}

// Waits (bounded) until the store holds the channel; the running copy saves it as it opens it.
bool WaitUntilStoreHolds(const fs::path& data, const UINT128& id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(program_test::kWaitMs);
    while (!StoreHolds(data, id)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd none{-1, 0, 0};
        poll(&none, 0, 50);  // the file is looked at again; nothing to wait on for it
    }
    return true;
}

// Connections to the running copy's socket that send nothing, held open.
std::vector<int> IdleConnections(const std::string& socketPath, int count) {
    std::vector<int> fds;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            fds.push_back(fd);
        else
            close(fd);
    }
    return fds;
}

// Idle local connections hold up no hand-over: each is read side by side with the
// others and dropped after its own time limit, so the later start gets its answer
// at once and the running copy opens (and keeps) the channel of the link.
TEST_F(VelmoraInstance, IdleConnectionsHoldUpNoHandOver) {
    ProgramChild first(m_data.Path());
    ASSERT_TRUE(first.WaitForLine("running")) << first.Output();
    const std::vector<int> idle = IdleConnections(InstanceSocketPath(m_data.Path().string()), 20);
    EXPECT_EQ(idle.size(), 20u);
    const UINT128 id(0x5151, 0x7272);
    const std::string link = platform::Utf16ToUtf8(BuildChannelLink(id, 1, u"idle", u"example.org", u"", u"idle"));
    // The later start's own limit (5 s) is far below what 20 connections served one
    // after another would take (2 s each).
    const Ended later = RunLater({"-Background", link});
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_TRUE(Contains(later.stdoutText, "handed over to the running copy")) << later.output;
    EXPECT_TRUE(WaitUntilStoreHolds(m_data.Path(), id)) << first.Output();
    for (int fd : idle)
        close(fd);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 0) << first.Output();
}

// A disk that is full when the program ends: the store of open channels cannot be
// saved, and the program says so and ends with a failure code instead of 0.
TEST_F(VelmoraInstance, AStoreThatCannotBeSavedAtTheEndFailsTheExit) {
    ProgramChild first(m_data.Path(), ChildOptions{{}, true, Folder::kOwnTmpfs});
    ASSERT_TRUE(first.WaitForLine("running")) << first.Output();
    const fs::path data = first.SeenByChild(m_data.Path());
    const UINT128 id(0x6161, 0x8282);
    const std::string link = platform::Utf16ToUtf8(BuildChannelLink(id, 1, u"full", u"example.org", u"", u"full"));
    const Ended later = RunLater({"-Background", link});
    ASSERT_EQ(later.exitCode, 0) << later.output;
    ASSERT_TRUE(WaitUntilStoreHolds(data, id)) << first.Output();
    {
        std::ofstream filler(data / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 1) << first.Output();
    EXPECT_TRUE(Contains(first.Stderr(), "cannot save " + (m_data.Path() / "config" / "ft.dat").string() +
                                             ": No space left on device"))
        << first.Output();
    EXPECT_TRUE(Contains(first.Stderr(), "not saved at the end")) << first.Output();
}

TEST_F(VelmoraInstance, ACrashedCopyDoesNotBlockTheNextStart) {
    {
        ProgramChild crashed(m_data.Path());
        ASSERT_TRUE(crashed.WaitForLine("running")) << crashed.Output();
        crashed.KillNow();
    }
    ProgramChild next(m_data.Path());
    ASSERT_TRUE(next.WaitForLine("running")) << next.Output();
    const Ended later = RunLater({});
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_TRUE(Contains(later.stdoutText, "handed over to the running copy")) << later.output;
    next.Signal(SIGTERM);
    EXPECT_EQ(next.WaitForExit(), 0) << next.Output();
}

// Copies whose instance sockets lie in different runtime folders cannot hand over to
// each other; the data folder itself still admits one of them, and a killed copy's
// lock goes with it.
TEST_F(VelmoraInstance, OneCopyPerDataFolderWhateverTheRuntimeFolder) {
    // Private folders of the user, as XDG_RUNTIME_DIR names one.
    TempFolder runtimeA, runtimeB;
    test_support::ScopedEnvironment runtime("XDG_RUNTIME_DIR", runtimeA.Path().c_str());
    ProgramChild first(m_data.Path());
    ASSERT_TRUE(first.WaitForLine("running")) << first.Output();

    runtime.Put(runtimeB.Path().c_str());
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"-Background"}}) {
        const Ended later = RunLater(arguments);
        EXPECT_EQ(later.exitCode, 1) << later.output;
        EXPECT_TRUE(Contains(later.stderrText, "a copy of the program already runs on the data folder " +
                                                   m_data.Path().string()))
            << later.output;
        EXPECT_FALSE(Contains(later.stdoutText, "running\n")) << "no second set of modules";
    }

    first.KillNow();
    ProgramChild next(m_data.Path());
    ASSERT_TRUE(next.WaitForLine("running")) << next.Output();
    runtime.Put(runtimeA.Path().c_str());
    const Ended refused = RunLater({});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_TRUE(Contains(refused.stderrText, "already runs on the data folder")) << refused.output;
    next.Signal(SIGTERM);
    EXPECT_EQ(next.WaitForExit(), 0) << next.Output();
}

TEST_F(VelmoraInstance, WithoutADisplayItRunsHeadlessAndSaysSo) {
    const test_support::ScopedEnvironment noX("DISPLAY", nullptr);
    const test_support::ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
    ProgramChild copy(m_data.Path());
    ASSERT_TRUE(copy.WaitForLine("running")) << copy.Output();
    copy.Signal(SIGTERM);
    EXPECT_EQ(copy.WaitForExit(), 0) << copy.Output();
    // Standard error is a pipe of its own: what it holds is certain only once both
    // pipes were read to their end.
    EXPECT_TRUE(Contains(copy.Stderr(), "no display: running without windows or tray")) << copy.Output();
}

TEST(VelmoraScheme, RegisterAndUnregisterTheVmScheme) {
    TempFolder home;
    const fs::path data = home.Path() / "data";
    const fs::path config = home.Path() / "config";
    const test_support::ScopedEnvironment dataHome("XDG_DATA_HOME", data.c_str());
    const test_support::ScopedEnvironment configHome("XDG_CONFIG_HOME", config.c_str());
    fs::create_directories(config);
    {
        std::ofstream out(config / "mimeapps.list", std::ios::binary);
        out << "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/vm=other.desktop;\n"
               "[Added Associations]\nimage/png=viewer.desktop;\n";
    }
    TempFolder programData;
    {
        ProgramChild registering(programData.Path(), ChildOptions{{"-Register"}, false, Folder::kAsIs});
        EXPECT_EQ(registering.WaitForExit(), 0) << registering.Output();
        EXPECT_TRUE(Contains(registering.Stdout(), "registered the vm scheme")) << registering.Output();
    }
    const std::string entry = ReadText(data / "applications" / kSchemeDesktopFileName);
    EXPECT_TRUE(Contains(entry, "MimeType=x-scheme-handler/vm;\n")) << entry;
    EXPECT_TRUE(Contains(entry, "Exec=\"" + program_test::ProgramPath() + "\" -Background %u\n")) << entry;
    EXPECT_EQ(ReadText(config / "mimeapps.list"),
              "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/vm=velmora-vm.desktop;\n"
              "[Added Associations]\nimage/png=viewer.desktop;\n");
    EXPECT_FALSE(fs::exists(programData.Path() / "config")) << "registering starts nothing";

    {
        ProgramChild unregistering(programData.Path(), ChildOptions{{"/unregserver"}, false, Folder::kAsIs});
        EXPECT_EQ(unregistering.WaitForExit(), 0) << unregistering.Output();
    }
    EXPECT_FALSE(fs::exists(data / "applications" / kSchemeDesktopFileName));
    EXPECT_EQ(ReadText(config / "mimeapps.list"),
              "[Default Applications]\ntext/html=browser.desktop\n[Added Associations]\nimage/png=viewer.desktop;\n");
}

TEST(VelmoraScheme, HandlerLinesOfAnEmptyOrForeignFile) {
    EXPECT_EQ(WithSchemeHandler(""), "[Default Applications]\nx-scheme-handler/vm=velmora-vm.desktop;\n");
    EXPECT_EQ(WithSchemeHandler("[Added Associations]\na=b;\n"),
              "[Added Associations]\na=b;\n[Default Applications]\nx-scheme-handler/vm=velmora-vm.desktop;\n");
    EXPECT_EQ(WithoutSchemeHandler("[Default Applications]\nx-scheme-handler/vm=other.desktop;\n"),
              "[Default Applications]\nx-scheme-handler/vm=other.desktop;\n");
    EXPECT_TRUE(Contains(SchemeDesktopEntry("/opt/my \"odd\" $dir/velmora"),
                         "Exec=\"/opt/my \\\\\"odd\\\\\" \\\\$dir/velmora\" -Background %u\n"));
}

} // namespace
