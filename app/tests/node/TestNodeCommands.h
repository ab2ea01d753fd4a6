#pragma once
// The test node's line commands: each input line is a command name and its
// arguments separated by blanks. A command answers with lines of its own and ends
// with "ok <name>" or "error <name>: <why>", so a test knows when it is done.
// Each group of commands (files, Kad, ...) adds itself to the table in a file of
// its own; "help" lists them all.
#include <functional>
#include <string>
#include <vector>

using ZnTestNodeArgs = std::vector<std::string>;

struct ZnTestNodeCommand {
    std::string name;
    std::string usage;  // the arguments, for "help"
    // Runs on the driver's thread; false with `why` set when the command failed.
    std::function<bool(const ZnTestNodeArgs& args, std::string& why)> run;
};

class ZnTestNodeCommandTable {
public:
    void Add(ZnTestNodeCommand command);
    // Runs one input line; a blank line does nothing.
    void RunLine(const std::string& line) const;
    const std::vector<ZnTestNodeCommand>& GetCommands() const { return m_commands; }

private:
    std::vector<ZnTestNodeCommand> m_commands;
};

// The blank-separated words of a line.
ZnTestNodeArgs SplitTestNodeLine(const std::string& line);

// Groups of commands.
void AddTestNodeFileCommands(ZnTestNodeCommandTable& table);  // channels: publish, open, start, ...
void AddTestNodeKadCommands(ZnTestNodeCommandTable& table);   // search, register, running-for, db-queues, registrars
void AddTestNodeBaseCommands(ZnTestNodeCommandTable& table, std::function<void()> quit);  // help, contact, quit
