/*
 * Checks how ParseConsoleArguments turns console arguments into a command, its parameters, flags
 * and an unknown switch. One test walks a table of argument lists; the other covers flags, the
 * help spellings and the start of the usage line. Both go through Parse, which supplies the
 * program name that precedes real arguments.
 */
#include "app/CommandLineInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ParseCase {
    std::vector<const char*> arguments;  // after the program's path
    CommandLineInfo::Command command;
    const char16_t* param1;
    const char* unknown;
};

ZnConsoleArguments Parse(const std::vector<const char*>& arguments) {
    std::vector<const char*> argv{"velmora"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ParseConsoleArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineInfo, SwitchesAndParametersAsTheTableSays) {
    // An unknown switch is expected exactly as typed, dash included, and an empty string means
    // there was none. In the last row the known "-New" that follows must not replace it.
    const ParseCase cases[] = {
        {{}, CommandLineInfo::kNone, u"", ""},
        {{"vm://a"}, CommandLineInfo::kOpenLink, u"vm://a", ""},
        {{"vm://a", "vm://b"}, CommandLineInfo::kOpenLink, u"vm://a", ""},  // the second is dropped
        {{"-p", "vm://a"}, CommandLineInfo::kPrint, u"vm://a", ""},          // printing does not open it
        {{"/pt", "a", "b", "c", "d"}, CommandLineInfo::kPrintTo, u"a", ""},
        {{"-P"}, CommandLineInfo::kNone, u"", "-P"},                         // "p" only in lower case
        {{"-DDE"}, CommandLineInfo::kNone, u"", "-DDE"},
        {{"-dde"}, CommandLineInfo::kDde, u"", ""},
        {{"-CLOSE", "vm://a"}, CommandLineInfo::kClose, u"vm://a", ""},      // other switches in any case
        {{"--delete", "vm://a"}, CommandLineInfo::kDelete, u"vm://a", ""},
        {{"/regserver"}, CommandLineInfo::kRegister, u"", ""},
        {{"-UnregisterPerUser"}, CommandLineInfo::kUnregister, u"", ""},
        {{"-nothing", "-New"}, CommandLineInfo::kNone, u"", "-nothing"},
    };
    for (const ParseCase& c : cases) {
        const ZnConsoleArguments parsed = Parse(c.arguments);
        // An empty list has no front(), so it gets a label of its own.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        EXPECT_EQ(parsed.info.m_command, c.command);
        EXPECT_EQ(parsed.info.m_params[0], c.param1);
        EXPECT_EQ(parsed.unknownSwitch, c.unknown);
    }
    // Values a to d fill m_params[0] to [3]; the fifth, e, must not displace d.
    const ZnConsoleArguments printTo = Parse({"-pt", "a", "b", "c", "d", "e"});
    EXPECT_EQ(printTo.info.m_params[3], u"d");  // only "pt" fills the other three
}

TEST(CommandLineInfo, FlagsAndHelp) {
    const ZnConsoleArguments flags = Parse({"-new", "-BACKGROUND", "/NoPlayer", "-nobreak", "vm://a"});
    EXPECT_TRUE(flags.info.m_newInstance);
    EXPECT_FALSE(flags.info.m_foreground);
    EXPECT_TRUE(flags.info.m_noPlayer);
    EXPECT_TRUE(flags.info.m_noBreak);
    // No flag here touches the splash screen, so it keeps its default, in contrast to "-Embedding"
    // below.
    EXPECT_TRUE(flags.info.m_showSplash);
    EXPECT_EQ(flags.info.m_command, CommandLineInfo::kOpenLink);

    const ZnConsoleArguments embedded = Parse({"-Embedding"});
    EXPECT_TRUE(embedded.info.m_runEmbedded);
    EXPECT_FALSE(embedded.info.m_showSplash);

    for (const char* help : {"--help", "-h", "/?", "-HELP"}) {
        const ZnConsoleArguments parsed = Parse({help});
        EXPECT_TRUE(parsed.info.m_help) << help;
        // Shows that the spelling was recognised as help and not also reported as unknown.
        EXPECT_TRUE(parsed.unknownSwitch.empty()) << help;
    }
    EXPECT_EQ(ConsoleUsageLine("velmora").rfind("usage: velmora ", 0), 0u);
}

} // namespace
