#pragma once
// The README's copyable blocks (indented lines under a first line that names
// them) as a user copies them: found by that first line, placeholders filled in,
// and an SQL block split into its statements.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace readme_block {

inline std::string ReadReadme() {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/README.md", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The indented block of the README that starts with the line `firstLine` (after
// `indent`), without its indentation; empty when there is none.
inline std::string IndentedBlock(const std::string& readme, const std::string& firstLine,
                                 const std::string& indent = "    ") {
    size_t at = readme.find("\n" + indent + firstLine + "\n");
    if (at == std::string::npos)
        return {};
    std::string block;
    for (++at; at < readme.size();) {
        const size_t end = readme.find('\n', at);
        const std::string line = readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(indent, 0) != 0)
            break;
        block += line.substr(indent.size()) + "\n";
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return block;
}

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The statements of an SQL block: separated by ";" at a line's end, "--" lines
// left out.
inline std::vector<std::string> Statements(const std::string& block) {
    std::vector<std::string> statements;
    std::string current;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("--", 0) == 0)
            continue;
        current += line + "\n";
        if (!line.empty() && line.back() == ';') {
            current.erase(current.rfind(';'));
            statements.push_back(current);
            current.clear();
        }
    }
    return statements;
}

} // namespace readme_block
