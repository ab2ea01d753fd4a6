#pragma once
#include <string>

// The data folder holds "config\", "logs\" and the language files.
// VELMORA_DATA_DIR overrides it (tests and portable runs); a program installed
// system-wide (under /usr) uses $XDG_DATA_HOME/velmora; otherwise the program's own folder.
std::string ResolveDataFolder();

// The folder that holds the running program.
std::string ProgramFolder();

// The running program's file name without its folder ("velmora").
std::string ProgramFileName();
