#pragma once
// Node processes on a Kad network of their own: waiting until a node is connected,
// and a keyword search repeated until a channel is found, as a user searches again
// while the keyword stores travel through the network.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "TestNode.h"

namespace node_test {

// Waits for "kad state <n>" with a connected network (2 to 11).
inline bool WaitForKad(TestNode& node) {
    return node
        .WaitFor([](const std::string& line) {
            const auto rest = After(line, "kad state ");
            const long state = rest ? std::strtol(rest->c_str(), nullptr, 10) : 0;
            return state >= 2 && state <= 11;
        })
        .has_value();
}

// Searches `word` at most `attempts` times, each search to its end, until a result
// names the channel `hash`: the result's "<hash> <name> <owner>", or nothing.
inline std::optional<std::string> FindByKeyword(TestNode& node, const std::string& word, const std::string& hash,
                                                int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::vector<std::string> answer;
        std::string search;
        if (node.Command("search " + word, &answer))
            for (const std::string& line : answer)
                if (const auto rest = After(line, "searching "))
                    search = *rest;
        if (search.empty() || !node.WaitForLine("search " + search + " done"))
            return std::nullopt;
        const auto found = node.WaitFor(
            [&](const std::string& line) { return After(line, "found " + search + " " + hash + " ").has_value(); },
            std::chrono::milliseconds(0));
        if (found)
            return found->substr(found->find(hash));
    }
    return std::nullopt;
}

// Publishes `source` at `node` as channel `name` of `owner` (more words of the
// publish command in `more`, such as "hidden") and starts it as a registered,
// settled channel, so that its keywords, details and sources are stored in Kad at
// once. The added file, or nothing.
inline std::optional<TestNode::Added> PublishSearchable(TestNode& node, const std::string& source,
                                                        const std::string& name, const std::string& owner,
                                                        const std::string& more = "") {
    const auto added = node.AddFile("publish " + source + " " + name + " " + owner + (more.empty() ? "" : " " + more));
    if (!added)
        return std::nullopt;
    const std::string n = std::to_string(added->number);
    if (!node.Command("start " + n) || !node.WaitForLine("file " + n + " state STATE_RUNNING") ||
        !node.Command("register " + n + " 4") || !node.Command("running-for " + n + " 300"))
        return std::nullopt;
    return added;
}

} // namespace node_test
