/*
 * Makes the program the user's handler for vm links through two text files: a desktop entry of its
 * own, generated whole, and the mimeapps.list shared with other programs, which is read, edited
 * line by line and written back. Both edits of the list go through EditDefaultSection, which only
 * maps text to text. RegisterScheme and UnregisterScheme do the file work and return an empty
 * string or the reason for a failure.
 */
#include "app/ZnSchemeRegistration.h"

#include "platform/ReplaceFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr const char* kMimeType = "x-scheme-handler/vm";
constexpr const char* kDefaultSection = "[Default Applications]";

// Only an absolute path counts: an empty or relative variable falls back to HOME plus the suffix,
// and without an absolute HOME the result is empty.
std::string FromEnvironment(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + underHome;
    return {};
}

// Quoted as a desktop entry's Exec key wants an argument with reserved characters.
std::string QuoteExecArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // A dollar sign comes out as two backslashes and the dollar sign: reading the string value
        // leaves one backslash, which the quoting then uses up.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\";  // the escape of the quoting, itself escaped for the string value
        quoted += c;
    }
    // A percent sign starts a field code in an Exec value, so a literal one has to be doubled:
    // /opt/50%/vm becomes /opt/50%%/vm.
    if (quoted.find('%') != std::string::npos) {
        std::string escaped;
        for (char c : quoted)
            escaped += c == '%' ? std::string("%%") : std::string(1, c);
        quoted = escaped;
    }
    return quoted + "\"";
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline yields no extra empty line, so repeated edits do not make the file grow.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

bool IsSchemeLine(const std::string& line) {
    const std::string key = std::string(kMimeType) + "=";
    return line.rfind(key, 0) == 0;
}

// A file that does not exist reads as empty text, which lets RegisterScheme create the first list.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lines of the default section are those after its header up to the next header.
std::string EditDefaultSection(const std::string& mimeApps, bool add) {
    std::vector<std::string> lines = SplitLines(mimeApps);
    std::vector<std::string> out;
    bool inDefault = false;
    bool written = false;
    const std::string handlerLine = std::string(kMimeType) + "=" + kSchemeDesktopFileName + ";";
    for (const std::string& line : lines) {
        if (!line.empty() && line.front() == '[') {
            // The section ends here without a scheme line, so the handler goes in before the next
            // header is copied.
            if (inDefault && add && !written) {
                out.push_back(handlerLine);
                written = true;
            }
            inDefault = line == kDefaultSection;
        }
        if (inDefault && IsSchemeLine(line)) {
            // The first scheme line is replaced in place and later ones in the section are
            // dropped, so an add leaves no duplicates.
            if (add && !written) {
                out.push_back(handlerLine);
                written = true;
            } else if (!add && line.find(kSchemeDesktopFileName) == std::string::npos) {
                out.push_back(line);  // another program's handler stays
            }
            continue;
        }
        out.push_back(line);
    }
    if (add && !written) {
        // Leaving the default section would have written the line already, so being outside it
        // here means the text has no such section and needs the header too.
        if (!inDefault)
            out.push_back(kDefaultSection);
        out.push_back(handlerLine);
    }
    return JoinLines(out);
}

} // namespace

ZnSchemeFolders SchemeFoldersFromEnvironment() {
    ZnSchemeFolders folders;
    const std::string data = FromEnvironment("XDG_DATA_HOME", "/.local/share");
    if (!data.empty())
        folders.applications = data + "/applications";
    folders.config = FromEnvironment("XDG_CONFIG_HOME", "/.config");
    return folders;
}

// The %u stands outside the quoted argument, so its percent sign is not doubled and the launcher
// puts the link there.
std::string SchemeDesktopEntry(const std::string& programPath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmora\n"
           "Comment=Open Velmora channel links\n"
           "Exec=" + QuoteExecArgument(programPath) + " -Background %u\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "MimeType=" + kMimeType + ";\n";
}

std::string WithSchemeHandler(const std::string& mimeApps) { return EditDefaultSection(mimeApps, true); }

std::string WithoutSchemeHandler(const std::string& mimeApps) { return EditDefaultSection(mimeApps, false); }

// The entry is written before the list, so the list is not pointed at a desktop file that could
// not be written.
std::string RegisterScheme(const ZnSchemeFolders& folders, const std::string& programPath) {
    if (folders.applications.empty() || folders.config.empty())
        return "no home folder to register the vm scheme in";
    for (const std::string& folder : {folders.applications, folders.config}) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!std::filesystem::is_directory(folder))
            return "cannot create the folder " + folder + ": " + error.message();
    }
    const std::string entry = folders.applications + "/" + kSchemeDesktopFileName;
    if (const int error = platform::ReplaceFileContents(entry, SchemeDesktopEntry(programPath)))
        return "cannot write " + entry + ": " + std::strerror(error);
    const std::string mimeApps = folders.config + "/mimeapps.list";
    if (const int error = platform::ReplaceFileContents(mimeApps, WithSchemeHandler(ReadFile(mimeApps))))
        return "cannot write " + mimeApps + ": " + std::strerror(error);
    return {};
}

std::string UnregisterScheme(const ZnSchemeFolders& folders) {
    if (folders.applications.empty() || folders.config.empty())
        return "no home folder to unregister the vm scheme from";
    const std::string entry = folders.applications + "/" + kSchemeDesktopFileName;
    // An entry that is already gone is no failure, so unregistering twice works.
    if (std::remove(entry.c_str()) != 0 && errno != ENOENT)
        return "cannot remove " + entry + ": " + std::strerror(errno);
    const std::string mimeApps = folders.config + "/mimeapps.list";
    if (!std::filesystem::exists(mimeApps))
        return {};
    if (const int error = platform::ReplaceFileContents(mimeApps, WithoutSchemeHandler(ReadFile(mimeApps))))
        return "cannot write " + mimeApps + ": " + std::strerror(error);
    return {};
}
