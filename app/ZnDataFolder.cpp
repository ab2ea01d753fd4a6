/*
 * Finds the program's folder and file name through the /proc/self/exe link and picks the data
 * folder from the environment, where a variable set to an empty text counts as unset.
 */
#include "app/ZnDataFolder.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

std::string ProgramFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path().string() : exe.parent_path().string();
}

std::string ProgramFileName() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("velmora") : exe.filename().string();
}

std::string ResolveDataFolder() {
    if (const char* dir = std::getenv("VELMORA_DATA_DIR"); dir && *dir)
        return dir;
    const std::string program = ProgramFolder();
    // The closing slash matters: "/usr/bin" matches, "/usr2/bin" does not. With neither variable
    // set, the program's own folder is used here too.
    if (program.rfind("/usr/", 0) == 0) {
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
            return (fs::path(xdg) / "velmora").string();
        if (const char* home = std::getenv("HOME"); home && *home)
            return (fs::path(home) / ".local/share/velmora").string();
    }
    return program;
}
