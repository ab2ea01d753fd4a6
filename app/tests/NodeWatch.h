#pragma once
// What a test watches of a node process while it is put under load: its resident
// memory from /proc (now, and the most it reached while a sampler ran), and a real
// player (ffmpeg) reading a channel from the node's local player server, with the
// moments its output advanced, so that the longest wait for data in a stretch of
// time can be told.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/ChildProgram.h"

namespace node_test {

using Clock = std::chrono::steady_clock;

// The resident memory of process `pid` in bytes, from /proc; -1 when it is gone.
inline int64_t ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

inline double Mib(int64_t bytes) { return double(bytes) / double(1 << 20); }

// The most resident memory a process reached while the sampler ran. Sampling is
// paced, not a wait for anything: a peak between two samples may go unseen, so
// the pace is short against how fast a flood can fill memory.
class PeakSampler {
public:
    explicit PeakSampler(pid_t pid) : m_pid(pid), m_peak(ResidentBytes(pid)) {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_lock);
            while (!m_stop) {
                lock.unlock();
                const int64_t now = ResidentBytes(m_pid);
                lock.lock();
                m_peak = std::max(m_peak, now);
                m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stop; });
            }
        });
    }
    ~PeakSampler() { Stop(); }
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    // Ends the sampling; the peak seen, the last sample included.
    int64_t Stop() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        m_peak = std::max(m_peak, ResidentBytes(m_pid));
        return m_peak;
    }

private:
    pid_t m_pid;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    int64_t m_peak;
    std::thread m_thread;
};

// ffmpeg decoding a channel from `url` until it is stopped, reporting its progress
// ten times a second; a thread of its own reads the reports and keeps the moments
// at which the decoded time moved on.
class PlayerWatch {
public:
    explicit PlayerWatch(const std::string& url) : m_url(url) {}
    ~PlayerWatch() { Stop(); }
    PlayerWatch(const PlayerWatch&) = delete;
    PlayerWatch& operator=(const PlayerWatch&) = delete;

    bool Start() {
        if (!m_player.Start("ffmpeg", {}, true,
                            {"-nostdin", "-v", "error", "-i", m_url, "-f", "null", "-", "-progress", "pipe:1",
                             "-stats_period", "0.1"}))
            return false;
        m_reader = std::thread([this] {
            size_t parsed = 0;
            int64_t last = -1;
            m_player.WaitUntil(
                [&](const std::string& output) {
                    for (size_t end; (end = output.find('\n', parsed)) != std::string::npos; parsed = end + 1) {
                        static const std::string kKey = "out_time_us=";
                        if (output.compare(parsed, kKey.size(), kKey) != 0)
                            continue;
                        const int64_t at = std::atoll(output.c_str() + parsed + kKey.size());
                        if (at <= last)
                            continue;
                        last = at;
                        std::lock_guard<std::mutex> lock(m_lock);
                        m_advances.push_back(Clock::now());
                        m_advanced.notify_all();
                    }
                    return false;
                },
                std::chrono::hours(1));
            std::lock_guard<std::mutex> lock(m_lock);
            m_ended = true;
            m_advanced.notify_all();
        });
        return true;
    }

    // Waits (bounded) until the player advanced at least `count` times.
    bool WaitForAdvances(size_t count, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_advanced.wait_for(lock, wait, [&] { return m_advances.size() >= count || m_ended; }) &&
               m_advances.size() >= count;
    }
    // Waits (bounded) until the player advanced after `moment`.
    bool WaitForAdvanceAfter(Clock::time_point moment, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_advanced.wait_for(lock, wait, [&] {
            return (!m_advances.empty() && m_advances.back() > moment) || m_ended;
        }) && !m_advances.empty() && m_advances.back() > moment;
    }

    // The longest time between `from` and `to` that the player went without its
    // decoded time moving on (counting from the advance before `from`, up to the
    // first advance after `to`, or to `to` itself when there was none yet).
    std::chrono::milliseconds LongestWait(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(m_lock);
        Clock::time_point previous = from;
        Clock::duration longest{};
        for (const Clock::time_point at : m_advances) {
            if (at <= from) {
                previous = at;
                continue;
            }
            longest = std::max(longest, at - previous);
            previous = at;
            if (at >= to)
                return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
        }
        longest = std::max(longest, std::max(to, Clock::now()) - previous);
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    }

    bool Ended() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_ended;
    }

    // Stops the player (SIGINT, as a user would) and waits for its end; its
    // output (progress reports and any errors).
    std::string Stop() {
        if (m_reader.joinable()) {
            m_player.Signal(SIGINT);
            m_reader.join();
            m_player.WaitForExit(std::chrono::seconds(10));
        }
        return m_player.Output();
    }
    // What the player said besides its progress reports.
    std::string Errors() const {
        std::string errors;
        size_t from = 0;
        const std::string& output = m_player.Output();
        for (size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string line = output.substr(from, end - from);
            if (line.find('=') == std::string::npos)
                errors += line + "\n";
        }
        return errors;
    }

private:
    std::string m_url;
    test_support::ChildProgram m_player;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_advanced;
    std::vector<Clock::time_point> m_advances;
    bool m_ended = false;
};

} // namespace node_test
