#pragma once
// The "vm" URL scheme for the user: a desktop entry that starts the program in the
// background with the link as one argument, made the handler of
// x-scheme-handler/vm in the user's mimeapps.list. "Register" writes both,
// "Unregister" removes the entry and the handler line.
#include <string>

inline constexpr const char* kSchemeDesktopFileName = "velmora-vm.desktop";

struct ZnSchemeFolders {
    std::string applications;  // $XDG_DATA_HOME/applications (default ~/.local/share/applications)
    std::string config;        // $XDG_CONFIG_HOME (default ~/.config), which holds mimeapps.list
};
// From the environment; empty members when neither the variable nor HOME is set.
ZnSchemeFolders SchemeFoldersFromEnvironment();

// The desktop entry's text for a program file.
std::string SchemeDesktopEntry(const std::string& programPath);
// mimeapps.list with the scheme's default handler set to the entry (added, or
// replacing an earlier line of the scheme), every other line kept.
std::string WithSchemeHandler(const std::string& mimeApps);
// mimeapps.list without the scheme's handler line when it names the entry.
std::string WithoutSchemeHandler(const std::string& mimeApps);

// Empty on success, else why not.
std::string RegisterScheme(const ZnSchemeFolders& folders, const std::string& programPath);
std::string UnregisterScheme(const ZnSchemeFolders& folders);
