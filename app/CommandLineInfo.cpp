/*
 * Turns the program's arguments into the fields of a CommandLineInfo. ParseConsoleArguments strips
 * the switch characters and hands each argument to ParseParam, which looks switches up in
 * kSwitches and stores other text in m_params. The last argument also runs ParseLast, which
 * settles the command and the splash flag from what came before. Without arguments ParseLast does
 * not run and the defaults of the class stand. An unknown switch does not stop the parsing; the
 * first one is kept for the caller.
 */
#include "app/CommandLineInfo.h"

#include "core/ZnCaseFolding.h"
#include "platform/Utf.h"

namespace {

struct SwitchRule {
    std::u16string_view name;
    bool exactCase;
    void (*apply)(CommandLineInfo&);
};

// Names are compared whole, so "p" cannot take "pt" and the order of the entries has no effect
// while no name occurs twice. Command switches overwrite each other: "-close -delete" ends as
// kDelete.
const SwitchRule kSwitches[] = {
    {u"pt", true, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kPrintTo; }},
    {u"p", true, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kPrint; }},
    {u"Register", false, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kRegister; }},
    {u"Regserver", false, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kRegister; }},
    {u"RegisterPerUser", false, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kRegister, i.m_perUser = true; }},
    {u"RegserverPerUser", false, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kRegister, i.m_perUser = true; }},
    {u"Unregister", false, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kUnregister; }},
    {u"Unregserver", false, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kUnregister; }},
    {u"UnregisterPerUser", false,
     [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kUnregister, i.m_perUser = true; }},
    {u"UnregserverPerUser", false,
     [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kUnregister, i.m_perUser = true; }},
    {u"dde", true, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kDde; }},
    {u"Embedding", false, [](CommandLineInfo& i) { i.m_runEmbedded = true, i.m_showSplash = false; }},
    {u"Automation", false, [](CommandLineInfo& i) { i.m_runAutomated = true, i.m_showSplash = false; }},
    {u"New", false, [](CommandLineInfo& i) { i.m_newInstance = true; }},
    {u"Background", false, [](CommandLineInfo& i) { i.m_foreground = false; }},
    {u"NoPlayer", false, [](CommandLineInfo& i) { i.m_noPlayer = true; }},
    {u"NoBreak", false, [](CommandLineInfo& i) { i.m_noBreak = true; }},
    {u"close", false, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kClose; }},
    {u"delete", false, [](CommandLineInfo& i) { i.m_command = CommandLineInfo::kDelete; }},
    {u"help", false, [](CommandLineInfo& i) { i.m_help = true; }},
    {u"h", false, [](CommandLineInfo& i) { i.m_help = true; }},
    {u"?", false, [](CommandLineInfo& i) { i.m_help = true; }},
};

} // namespace

bool CommandLineInfo::ParseParam(std::u16string_view text, bool isSwitch, bool isLast) {
    bool known = true;
    if (isSwitch)
        known = ParseParamFlag(text);
    else
        ParseParamNotFlag(text);
    if (isLast)
        ParseLast();
    return known;
}

bool CommandLineInfo::ParseParamFlag(std::u16string_view flag) {
    for (const SwitchRule& rule : kSwitches) {
        // Rules with exactCase refuse another spelling: "-PT" is unknown, while "-CLOSE" is taken
        // as "close".
        const bool matches = rule.exactCase ? flag == rule.name : ZnEqualsNoCase(flag, rule.name);
        if (matches) {
            rule.apply(*this);
            return true;
        }
    }
    return false;
}

void CommandLineInfo::ParseParamNotFlag(std::u16string_view param) {
    if (m_params[0].empty()) {
        m_params[0] = param;
        return;
    }
    // Further parameters count only once "-pt" has been seen: "-pt a b" fills two slots, but "a b
    // -pt" drops b. A fifth parameter is dropped as well.
    if (m_command != kPrintTo)
        return;
    for (int i = 1; i < 4; ++i)
        if (m_params[i].empty()) {
            m_params[i] = param;
            return;
        }
}

void CommandLineInfo::ParseLast() {
    // A bare link becomes an open command. With "-close" before or after the link m_command is
    // already set and stays.
    if (m_command == kNone && !m_params[0].empty())
        m_command = kOpenLink;
    m_showSplash = !m_runEmbedded && !m_runAutomated;
}

ZnConsoleArguments ParseConsoleArguments(int argc, const char* const* argv) {
    ZnConsoleArguments result;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        const bool isSwitch = !argument.empty() && (argument.front() == '-' || argument.front() == '/');
        std::string_view text = argument;
        // "--help" loses two characters, "-help" and "/help" one. A lone "-" leaves an empty name,
        // which matches no rule and is reported as unknown.
        if (isSwitch)
            text.remove_prefix(text.size() > 1 && text[0] == '-' && text[1] == '-' ? 2 : 1);
        const bool known = result.info.ParseParam(platform::Utf8ToUtf16(text), isSwitch, i + 1 == argc);
        if (!known && result.unknownSwitch.empty())
            result.unknownSwitch = argument;
    }
    return result;
}

std::string ConsoleUsageLine(std::string_view programName) {
    return "usage: " + std::string(programName) +
           " [--help] [-New] [-Background] [-NoPlayer] [-NoBreak] [-close|-delete] [vm://channel-link]";
}
