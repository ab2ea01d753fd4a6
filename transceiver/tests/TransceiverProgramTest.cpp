// The program itself keeps its channels: a store from a previous run is read at
// start, its files are held while the program runs and written back at exit.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ZnParamKeys.h"
#include "core/tests/TempFolder.h"
#include "platform/tests/ChildProgram.h"
#include "transceiver/ZnFtFileStore.h"

namespace {

// Bounds the wait for the start-up text and the wait for the exit separately, so a run that hangs
// in both can take up to 120 seconds.
constexpr auto kWait = std::chrono::seconds(60);

// No listener of the program opens: the test needs none.
void WriteQuietSettings(const std::filesystem::path& dataFolder) {
    // The config folder must exist already, since opening a file stream creates no folders and the
    // result is not checked here.
    std::ofstream out(dataFolder / "config" / "settings.ini", std::ios::binary);
    for (const char* section : {"TcpOverIpv4\\RadadAvored", "TcpOverIpv6\\RadadAvored", "UdpOverIpv4\\RadadAvored",
                                "UdpOverIpv6\\RadadAvored", "TcpOverIpv4\\FlashServer", "TcpOverIpv6\\FlashServer",
                                "TcpOverIpv4\\Unicast", "TcpOverIpv6\\Unicast", "HttpOverIpv4", "HttpOverIpv6",
                                "HttpsOverIpv4", "HttpsOverIpv6"})
        out << "[Settings\\NetListeners\\" << section << "]\r\nenabled=no\r\n";
}

// The id fills both halves of the hash, so ids 1 and 2 give two distinct files.
CZnParamMessage OpenedFile(uint64_t id, const std::u16string& name) {
    CZnParamMessage body;
    body.SetParamUInt(PARAM_FILE_KIND, 1);
    body.SetParamUInt128(PARAM_FILE_HASH, UINT128(id, id));
    body.SetParamString(PARAM_NAME, name);
    body.SetParamString(PARAM_OWNER_NAME, u"owner");
    body.SetParamUInt(PARAM_FILE_COMMAND, 1);
    body.SetParamUInt(PARAM_FILE_STATE, 10);
    return body;
}

TEST(TransceiverProgramTest, TheChannelsOfAPreviousRunAreKeptAcrossARun) {
    TempFolder data;
    std::filesystem::create_directories(data.Path() / "config");
    WriteQuietSettings(data.Path());
    ZnFtFileStoreWriter writer;
    CZnParamMessage header;
    header.SetParamUInt(PARAM_BUILD_NUMBER, 75);
    writer.AddRecord(FT_STORE_RECORD_HEADER, header);
    writer.AddRecord(FT_STORE_RECORD_OPENED_FILE, OpenedFile(1, u"First channel"));
    writer.AddRecord(FT_STORE_RECORD_OPENED_FILE, OpenedFile(2, u"Second channel"));
    const std::string store = (data.Path() / "config" / "ft.dat").string();
    // The store has to be on disk before the child starts, because the program reads it at start.
    WriteBytes(store, writer.GetBytes());

    const std::string program = std::string(VELMORA_BINARY_DIR) + "/app/velmora";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    test_support::ChildProgram child;
    ASSERT_TRUE(child.Start(program, {"VELMORA_DATA_DIR=" + data.Path().string()}, false));
    const bool running = child.WaitForText("running\n", kWait);
    // A program that came up gets SIGTERM, so that it can leave in order and write its store. One
    // that never printed the text is killed outright, so the wait below does not hang on it.
    child.Signal(running ? SIGTERM : SIGKILL);
    const int exitCode = child.WaitForExit(kWait);
    const std::string& seen = child.Output();
    // Checked after the child has ended, so that a failure here leaves no process behind.
    ASSERT_TRUE(running) << seen;
    EXPECT_EQ(exitCode, 0) << seen;

    // Written again at exit, by this build, with both channels.
    uint32_t build = 0;
    std::vector<std::u16string> names;
    EXPECT_EQ(ReadFileStore(store, [&](uint32_t kind, const CZnParamMessage& body) {
                  // Any record that is not a header counts as a channel, so an extra or reordered
                  // record makes the comparison of names fail.
                  if (kind == FT_STORE_RECORD_HEADER)
                      build = body.GetParamUInt(PARAM_BUILD_NUMBER);
                  else
                      names.push_back(body.GetParamString(PARAM_NAME));
                  return true;
              }),
              ZnFtStoreReadResult::kLoaded);
    // The input store also says 75, so this alone does not show a rewrite; the comparison of bytes
    // at the end does.
    EXPECT_EQ(build, 75u);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"First channel", u"Second channel"}));
    EXPECT_NE(ReadBytes(store), writer.GetBytes()); // rewritten: each record now holds the file's alias
}

} // namespace
