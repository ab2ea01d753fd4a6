#pragma once
// A real player (ffmpeg) on a channel of a node's local player server, as a user
// keeps one: started again each time the server lets it go (it does when the
// channel's stream is replaced, after a media-server loop or an encoder restart).
// A thread of its own runs the players; each run lists the video frames it
// decoded (framemd5, the stream's own times kept), and the whole media seconds
// they cover are gathered over all runs, so that a test can tell how much of the
// channel reached the player and whether a run brought media not seen before.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "TestNode.h"
#include "platform/tests/ChildProgram.h"

namespace node_test {

// The whole media seconds of the video frames in a framemd5 listing ("0, dts, pts,
// ..." lines, the stream's own times kept, in 25ths of a second).
inline std::set<long> MediaSeconds(const std::string& listing) {
    std::set<long> seconds;
    for (const std::string& line : LinesFrom(listing, 0)) {
        if (line.rfind("0,", 0) != 0)
            continue;
        const size_t second = line.find(',', 2);
        if (second != std::string::npos)
            seconds.insert(std::strtol(line.c_str() + second + 1, nullptr, 10) / 25);
    }
    return seconds;
}

class LoopingPlayer {
public:
    // `runBound` ends a run that lasts longer (a player that hangs is started again).
    explicit LoopingPlayer(std::string url, std::chrono::milliseconds runBound = std::chrono::hours(1))
        : m_url(std::move(url)), m_runBound(runBound) {}
    ~LoopingPlayer() { Stop(); }
    LoopingPlayer(const LoopingPlayer&) = delete;
    LoopingPlayer& operator=(const LoopingPlayer&) = delete;

    void Start() {
        m_thread = std::thread([this] { Run(); });
    }

    // Stops the running player (SIGINT, as a user would) and starts no other.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Waits (bounded) until the players played at least `count` distinct media seconds.
    bool WaitForSeconds(size_t count, std::chrono::milliseconds wait) {
        return WaitUntil([&] { return m_seconds.size() >= count; }, wait);
    }
    // Waits (bounded) until `count` runs ended.
    bool WaitForRuns(int count, std::chrono::milliseconds wait) {
        return WaitUntil([&] { return m_runs >= count; }, wait);
    }
    // Waits (bounded) until `count` runs brought media seconds not seen before (a run
    // counts from its first such second on).
    bool WaitForGrowingRuns(int count, std::chrono::milliseconds wait) {
        return WaitUntil([&] { return m_growingRuns >= count; }, wait);
    }

    size_t Seconds() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seconds.size();
    }
    // Runs that brought media seconds not seen before.
    int GrowingRuns() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_growingRuns;
    }
    // What each run got, with the start of each player's own output, for the record
    // of a failure.
    std::string Described() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_described;
    }

private:
    template <typename Predicate>
    bool WaitUntil(Predicate done, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, wait, [&] { return done() || m_failed; }) && done();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            lock.unlock();
            const std::set<long> got = PlayOnce();
            lock.lock();
            ++m_runs;
            m_changed.notify_all();
            if (got.empty()) {
                // A run without a frame: the next one is paced, not started at once.
                m_changed.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; });
            }
        }
    }

    // One player, until the server lets it go, the run's bound passes or Stop();
    // the media seconds it got, gathered as they come.
    std::set<long> PlayOnce() {
        test_support::ChildProgram player;
        if (!player.Start("ffmpeg", {}, true,
                          {"-nostdin", "-v", "error", "-i", m_url, "-map", "0:v", "-copyts", "-f", "framemd5", "-"})) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_failed = true;
            m_stop = true;
            m_described += "the player did not start\n";
            return {};
        }
        const auto deadline = std::chrono::steady_clock::now() + m_runBound;
        size_t parsed = 0;
        std::set<long> got;
        bool grew = false;
        const auto gather = [&] {
            const std::string& output = player.Output();
            const size_t end = output.rfind('\n');
            if (end == std::string::npos || end + 1 <= parsed)
                return;
            const std::set<long> more = MediaSeconds(output.substr(parsed, end + 1 - parsed));
            parsed = end + 1;
            got.insert(more.begin(), more.end());
            std::lock_guard<std::mutex> lock(m_lock);
            const size_t before = m_seconds.size();
            m_seconds.insert(more.begin(), more.end());
            if (!grew && m_seconds.size() > before) {
                grew = true;
                ++m_growingRuns;
            }
            m_changed.notify_all();
        };
        for (;;) {
            const int code = player.WaitForExit(std::chrono::milliseconds(200));
            gather();
            if (code != -1)
                break;
            bool stop = std::chrono::steady_clock::now() >= deadline;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                stop = stop || m_stop;
            }
            if (stop) {
                player.Signal(SIGINT);
                player.WaitForExit(std::chrono::seconds(10));
                gather();
                break;
            }
        }
        std::string errors;
        for (const std::string& line : LinesFrom(player.Output(), 0))
            if (!line.empty() && line[0] != '#' && line.rfind("0,", 0) != 0)
                errors += line + "\n";
        std::lock_guard<std::mutex> lock(m_lock);
        m_described += "run " + std::to_string(m_runs + 1) + ": " + std::to_string(got.size()) + " media seconds";
        if (!got.empty())
            m_described += " (" + std::to_string(*got.begin()) + " to " + std::to_string(*got.rbegin()) + ")";
        m_described += "\n" + errors.substr(0, 400) + (errors.size() > 400 ? "...\n" : "");
        return got;
    }

    const std::string m_url;
    const std::chrono::milliseconds m_runBound;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_failed = false;
    int m_runs = 0;
    int m_growingRuns = 0;
    std::set<long> m_seconds;
    std::string m_described;
};

} // namespace node_test
