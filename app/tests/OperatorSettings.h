#pragma once
// A node's settings file edited the way its operator edits it after reading the
// README: the README's blocks of settings ("[section]" and "key=value" lines)
// copied into the file as they are written, with the node's own ADDRESS, HOST and
// PORT filled in.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "core/ZnIniFile.h"
#include "core/ZnIniText.h"
#include "database/tests/ReadmeBlock.h"

namespace operator_settings {

// Each "key=value" line of `block` set in the "[section]" above it. Empty when
// done, else what is wrong with the block.
inline std::string ApplyIniBlock(ZnIniText& text, const std::string& block) {
    if (block.empty())
        return "the README has no such block";
    std::istringstream lines(block);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t equals = line.find('=');
        if (section.empty() || equals == std::string::npos || equals == 0)
            return "not a setting of a section: " + line;
        text.SetValue(section, line.substr(0, equals), line.substr(equals + 1));
    }
    return {};
}

// The README's settings for a node that listens on `address` only.
inline std::string ListenerBlock(const std::string& address) {
    std::string block = readme_block::IndentedBlock(readme_block::ReadReadme(),
                                                    "[Settings\\NetListeners\\TcpOverIpv4\\RadadAvored]", "       ");
    readme_block::ReplaceAll(block, "ADDRESS", address);
    return block;
}

// The README's settings naming a network's boot hosts ("udp://HOST:PORT", or
// several separated by ";").
inline std::string BootHostBlock(const std::string& hosts) {
    std::string block = readme_block::IndentedBlock(readme_block::ReadReadme(), "[Settings\\Kad]", "       ");
    readme_block::ReplaceAll(block, "udp://HOST:PORT", hosts);
    return block;
}

// Edits the data folder's `config/settings.ini` with `change`; a failure is added
// when the file could not be written or `change` named a problem.
template <class Change>
void EditSettings(const std::filesystem::path& data, Change change) {
    ZnIniFile settings((data / "config" / "settings.ini").string());
    std::string problem;
    EXPECT_EQ(settings.Update([&](ZnIniText& text) { problem = change(text); }), 0u) << data;
    EXPECT_EQ(problem, "") << data;
}

} // namespace operator_settings
