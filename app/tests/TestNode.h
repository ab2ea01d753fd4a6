#pragma once
// Nodes of the program as processes of the test (the test node driver, see
// app/tests/node/VelmoraTestNode.cpp): each with its own data folder and loopback
// address, commands written to it, its lines read with bounded waits, and stopped
// (or killed) at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/tests/ChildProgram.h"

namespace node_test {

constexpr auto kNodeWait = std::chrono::seconds(60);

inline std::string NodeProgram() { return std::string(VELMORA_BINARY_DIR) + "/app/velmora_test_node"; }

struct NodeOptions {
    std::string address = "127.0.0.1";
    std::string peers = "both";  // "tcp", "udp" or "both"
    std::vector<std::string> more; // further switches of the driver
    std::vector<std::string> environment; // "NAME=value" added to the node's environment
};

// The switches of a watcher that never connects to a channel's media server
// itself (a watcher may, when few take the stream from its source): what it holds
// of a channel came from its peers.
inline std::vector<std::string> FromPeersOnly() {
    return {"--setting", "Settings\\Transceiver\\EnableConnectingMediaServer=no"};
}

// The complete lines of `output` from byte `from` on.
inline std::vector<std::string> LinesFrom(const std::string& output, size_t from) {
    std::vector<std::string> lines;
    for (size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(output.substr(from, end - from));
    return lines;
}

// A player's output without the note its decoder makes once on joining a live
// stream between key frames: a media server that marks every payload a key
// frame (VLC does) leaves no way to find the real ones short of decoding. A
// second such note counts: it would mean the stream started over.
inline std::string PlayerErrors(const std::string& output) {
    std::string errors;
    bool joined = false;
    for (const std::string& line : LinesFrom(output, 0)) {
        if (!joined && line.find("first frame is no keyframe") != std::string::npos) {
            joined = true;
            continue;
        }
        errors += line + "\n";
    }
    return errors;
}

// The text after `prefix` on a line that begins with it.
inline std::optional<std::string> After(const std::string& line, const std::string& prefix) {
    if (line.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return line.substr(prefix.size());
}

class TestNode {
public:
    TestNode() { std::signal(SIGPIPE, SIG_IGN); } // a node that died must not end the test
    ~TestNode() { Stop(); }
    TestNode(const TestNode&) = delete;
    TestNode& operator=(const TestNode&) = delete;

    // Starts the node on `dataFolder` and waits until it takes commands; false
    // (with its output in Output()) when it did not get there.
    bool Start(const std::filesystem::path& dataFolder, const NodeOptions& options = {}) {
        m_options = options;
        std::vector<std::string> arguments{"--data", dataFolder.string(), "--address", options.address, "--peers",
                                           options.peers};
        arguments.insert(arguments.end(), options.more.begin(), options.more.end());
        m_child.KeepInput();
        if (!m_child.Start(NodeProgram(), options.environment, false, arguments) || !WaitForLine("running"))
            return false;
        for (const std::string& line : LinesFrom(m_child.Output(), 0)) {
            if (auto v = After(line, "peers TCP: "))
                m_tcpPort = PortOf(*v);
            else if (auto v = After(line, "peers UDP: "))
                m_udpPort = PortOf(*v);
            else if (auto v = After(line, "local player server: "))
                m_playerBase = *v;
            else if (auto v = After(line, "Flash player server: "))
                m_flashPort = PortOf(*v);
            else if (auto v = After(line, "contact "))
                m_contactId = *v;
        }
        return true;
    }

    // Sends a command and waits for its "ok" or "error" line; the lines it printed
    // meanwhile go to `answer`. True for "ok".
    bool Command(const std::string& line, std::vector<std::string>* answer = nullptr) {
        const size_t from = m_child.Output().size();
        const std::string name = line.substr(0, line.find(' '));
        if (!m_child.WriteInput(line + "\n"))
            return false;
        bool ok = false;
        const bool ended = m_child.WaitUntil(
            [&](const std::string& output) {
                for (const std::string& l : LinesFrom(output, from)) {
                    if (l == "ok " + name || l.rfind("error " + name + ":", 0) == 0) {
                        ok = l == "ok " + name;
                        return true;
                    }
                }
                return false;
            },
            kNodeWait);
        if (answer)
            *answer = LinesFrom(m_child.Output(), from);
        return ended && ok;
    }

    // Where the next whole line of the output will begin, for waiting on lines
    // that come after this point.
    size_t Mark() const { return m_child.Output().rfind('\n') + 1; }

    // The first line (from the start of the output, or from a mark) that `match`
    // accepts, waiting at most `wait`.
    std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds wait = kNodeWait, size_t from = 0) {
        std::optional<std::string> found;
        m_child.WaitUntil(
            [&](const std::string& output) {
                for (const std::string& line : LinesFrom(output, from))
                    if (match(line)) {
                        found = line;
                        return true;
                    }
                return false;
            },
            wait);
        return found;
    }
    bool WaitForLine(const std::string& line, std::chrono::milliseconds wait = kNodeWait, size_t from = 0) {
        return WaitFor([&](const std::string& l) { return l == line; }, wait, from).has_value();
    }
    // Waits until a "<prefix><number>" line with a number of at least `least` came.
    bool WaitForCount(const std::string& prefix, long least, std::chrono::milliseconds wait = kNodeWait) {
        return WaitFor(
                   [&](const std::string& line) {
                       const auto rest = After(line, prefix);
                       return rest && std::strtol(rest->c_str(), nullptr, 10) >= least;
                   },
                   wait)
            .has_value();
    }

    // Publishes or opens a channel; the file number and the rest of its "added" line.
    struct Added {
        int number = 0;
        std::string hash;
        int localId = 0;
        std::string link;
    };
    std::optional<Added> AddFile(const std::string& command) {
        std::vector<std::string> answer;
        if (!Command(command, &answer))
            return std::nullopt;
        for (const std::string& line : answer) {
            if (!After(line, "added "))
                continue;
            Added added;
            char hash[64] = {};
            char link[4096] = {};
            if (std::sscanf(line.c_str(), "added %d hash %63s local %d link %4095s", &added.number, hash,
                            &added.localId, link) < 3)
                return std::nullopt;
            added.hash = hash;
            added.link = link;
            return added;
        }
        return std::nullopt;
    }

    // How another node names this one in an insert-peer-list command.
    std::string PeerText() const {
        return m_options.address + ":" + std::to_string(m_options.peers == "udp" ? 0 : m_tcpPort) + ":" +
               std::to_string(m_options.peers == "tcp" ? 0 : m_udpPort) +
               (m_contactId.empty() ? "" : ":" + m_contactId);
    }
    // "mmsh://ip:port/<local id>.asf": the channel at this node's local player server.
    std::string PlayerUrl(int localId) const {
        const std::string host = m_playerBase.substr(m_playerBase.find("://") + 3);
        return "mmsh://" + host + "/" + std::to_string(localId) + ".asf";
    }

    // Asks the node to quit and waits for its end: its exit code, or -1 (killed then).
    int Stop() {
        if (m_stopped)
            return m_exitCode;
        m_stopped = true;
        m_child.WriteInput("quit\n");
        m_child.CloseInput();
        m_exitCode = m_child.WaitForExit(kNodeWait);
        return m_exitCode;
    }

    // Sends `signal` and waits at most `wait` for the end: the exit code, or -1
    // (killed then).
    int SignalAndWait(int signal, std::chrono::milliseconds wait) {
        if (m_stopped)
            return m_exitCode;
        m_stopped = true;
        m_child.Signal(signal);
        m_exitCode = m_child.WaitForExit(wait);
        return m_exitCode;
    }

    // Kills the node (SIGKILL: nothing of its stop runs) and reaps it: 128 + 9, or -1.
    int Kill() {
        if (m_stopped)
            return m_exitCode;
        m_stopped = true;
        m_child.Signal(SIGKILL);
        m_exitCode = m_child.WaitForExit(kNodeWait);
        return m_exitCode;
    }

    int TcpPort() const { return m_tcpPort; }
    int UdpPort() const { return m_udpPort; }
    int FlashPort() const { return m_flashPort; }
    // The node's process id while it runs.
    pid_t Pid() const { return m_child.Pid(); }
    const std::string& PlayerBase() const { return m_playerBase; }
    const std::string& ContactId() const { return m_contactId; }
    const std::string& Output() const { return m_child.Output(); }

private:
    // The port of the first address of a listener line ("ip:port, [ipv6]:port").
    static int PortOf(const std::string& where) {
        const std::string first = where.substr(0, where.find(','));
        const size_t colon = first.rfind(':');
        return colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 1);
    }

    test_support::ChildProgram m_child;
    NodeOptions m_options;
    int m_tcpPort = 0;
    int m_udpPort = 0;
    int m_flashPort = 0;
    std::string m_playerBase;
    std::string m_contactId;
    bool m_stopped = false;
    int m_exitCode = -1;
};

// How long a node may take from SIGTERM to its end. A node that waits at its stop
// for something that does not come (a peer, a name service, a thread) overruns it;
// how fast a stop is, is a measure (the printed line), not a test: on busy cores
// a sanitized node's stop after a flood took 9 s where it takes 2 s on quiet ones.
constexpr std::chrono::milliseconds kSigtermStopBound{20000};

// Stops `node` with SIGTERM, prints how long that took as a measure line naming
// `what`, and expects exit code 0 within kSigtermStopBound; returns the time.
inline std::chrono::milliseconds ExpectPromptStopOnSigterm(TestNode& node, const char* what) {
    const auto start = std::chrono::steady_clock::now();
    const int exitCode = node.SignalAndWait(SIGTERM, std::chrono::seconds(30));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("measure: %s stop on SIGTERM: %lld ms (exit code %d)\n", what, static_cast<long long>(took.count()),
                exitCode);
    std::fflush(stdout);
    EXPECT_EQ(exitCode, 0) << node.Output();
    EXPECT_LE(took, kSigtermStopBound);
    return took;
}

// The most media-server servents that the node's file ever had at once, from its
// "file <n> servents servers <count> ..." lines.
inline int MostServers(const TestNode& node, int file) {
    int most = 0;
    const std::string prefix = "file " + std::to_string(file) + " servents servers ";
    for (const std::string& line : LinesFrom(node.Output(), 0))
        if (const auto rest = After(line, prefix))
            most = std::max(most, std::atoi(rest->c_str()));
    return most;
}

} // namespace node_test
