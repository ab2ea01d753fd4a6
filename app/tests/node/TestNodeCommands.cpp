/*
 * Turns one line of text into a command run: the line is split at blanks, the first word picks the
 * table entry and the rest become its arguments. The command returns true or false with a reason,
 * and RunLine alone prints the closing "ok" or "error" line from that. Entries are tried in the
 * order they were added and the first match ends the search, so a second entry of the same name is
 * not reached.
 */
#include "TestNodeCommands.h"

#include <sstream>

#include "TestNodeOutput.h"
#include "core/ZnAppProfile.h"

void ZnTestNodeCommandTable::Add(ZnTestNodeCommand command) { m_commands.push_back(std::move(command)); }

ZnTestNodeArgs SplitTestNodeLine(const std::string& line) {
    ZnTestNodeArgs words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

void ZnTestNodeCommandTable::RunLine(const std::string& line) const {
    ZnTestNodeArgs words = SplitTestNodeLine(line);
    if (words.empty())
        return;
    const std::string name = words.front();
    words.erase(words.begin());
    for (const ZnTestNodeCommand& command : m_commands) {
        if (command.name != name)
            continue;
        std::string why;
        if (command.run(words, why))
            TestNodeSay("ok " + name);
        else
            TestNodeSay("error " + name + ": " + (why.empty() ? "failed" : why));
        return;
    }
    TestNodeSay("error " + name + ": unknown command (try help)");
}

void AddTestNodeBaseCommands(ZnTestNodeCommandTable& table, std::function<void()> quit) {
    // The lambda holds a reference to the table that stores it, so the table must stay at the same
    // address while its commands can run.
    table.Add({"help", "", [&table](const ZnTestNodeArgs&, std::string&) {
                   for (const ZnTestNodeCommand& command : table.GetCommands())
                       TestNodeSay("usage " + command.name + (command.usage.empty() ? "" : " " + command.usage));
                   return true;
               }});
    table.Add({"contact", "", [](const ZnTestNodeArgs&, std::string&) {
                   const ZnAppProfile& profile = GetAppProfile();
                   const auto guard = profile.LockForReading();
                   TestNodeSay("contact " + profile.GetLocalContact().contactId.FormatAnsi());
                   return true;
               }});
    table.Add({"quit", "", [quit = std::move(quit)](const ZnTestNodeArgs&, std::string&) {
                   quit();
                   return true;
               }});
}
