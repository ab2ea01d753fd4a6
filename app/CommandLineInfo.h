#pragma once
// The parsed command line. Each argument after the program's path goes to
// ParseParam: one that begins with "-" or "/" is a switch (that character removed;
// "--" is taken as "-" too), any other is a parameter.
#include <cstdint>
#include <string>
#include <string_view>

class CommandLineInfo {
public:
    enum Command : int32_t {
        kNone = 0,
        kOpenLink = 1,
        kPrint = 2,
        kPrintTo = 3,
        kClose = 4,
        kDelete = 5,
        kDde = 6,
        kRegister = 7,
        kUnregister = 8,
    };

    // One argument, without its switch character. False for a switch that is not
    // known (the console program refuses it); parameters are always taken.
    bool ParseParam(std::u16string_view text, bool isSwitch, bool isLast);

    bool m_showSplash = true;
    bool m_runEmbedded = false;
    bool m_runAutomated = false;
    bool m_perUser = false;
    bool m_newInstance = false;
    bool m_foreground = true;
    bool m_noPlayer = false;
    bool m_noBreak = false;
    bool m_help = false;  // "help", "h" or "?": print the usage and end
    Command m_command = kNone;
    std::u16string m_params[4];

private:
    bool ParseParamFlag(std::u16string_view flag);
    void ParseParamNotFlag(std::u16string_view param);
    void ParseLast();
};

// What the console program makes of its arguments.
struct ZnConsoleArguments {
    CommandLineInfo info;
    std::string unknownSwitch;  // the first switch that is not known, as given
};
ZnConsoleArguments ParseConsoleArguments(int argc, const char* const* argv);

// One line: how to call the program.
std::string ConsoleUsageLine(std::string_view programName);
