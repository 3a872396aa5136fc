#pragma once

// How much of a time a vyhost run's external processor was busy, as the system shows it to anyone
// who looks (top's task states): the plug-in's thread that holds the processor's exchanges, or the
// processor program, running or waiting for a core. One of the two is always so while an exchange
// is under way, and neither while the processor waits for frames. On a loaded machine an exchange
// takes longer, and the processor serves fewer frames a second: only its busy share tells a
// processor without the throughput for its frames from one left idle while they are dropped.

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace processor_busy {

/** What the plug-in names the thread that runs a processor's exchanges, one after another. */
inline constexpr const char* kExchangeThread = "vyai-processor";
/** The stand-in processor program's name. */
inline constexpr const char* kProcessorProgram = "vyprocessor";

namespace detail {

inline std::string firstLineOf(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

/** The processes started by any thread of `process` (a process or /proc's "self"). */
inline std::vector<std::string> childrenOf(const std::string& process)
{
    std::vector<std::string> children;
    std::error_code error;
    for (const auto& task: std::filesystem::directory_iterator("/proc/" + process + "/task", error))
    {
        std::istringstream ids(firstLineOf(task.path() / "children"));
        for (std::string id; ids >> id;)
            children.push_back(id);
    }
    return children;
}

/** A task's state as its stat file says it: 'R' running or waiting for a core, 'S' asleep, ... */
inline char stateOf(int statFile)
{
    char text[1024];
    const ssize_t length = pread(statFile, text, sizeof text - 1, 0);
    if (length <= 0)
        return 0;
    text[length] = 0;
    // The name in parentheses may hold anything: the state follows the last parenthesis.
    const char* end = std::strrchr(text, ')');
    return end && end[1] == ' ' ? end[2] : 0;
}

} // namespace detail

/**
 * Samples, every millisecond while it lives, whether the processor of this process's vyhost run
 * with one is busy. Runs side by side count as one: only the run whose plug-in exchanges with a
 * processor has the plug-in's exchange thread. Frames waiting for the processor keep it busy from
 * one exchange to the next, so a share of samples tells the share of the time.
 */
class BusyWatch
{
public:
    using Clock = std::chrono::steady_clock;

    BusyWatch(): m_sampler([this] { sample(); }) {}

    ~BusyWatch()
    {
        m_ending = true;
        m_sampler.join();
        closeTasks();
    }

    BusyWatch(const BusyWatch&) = delete;
    BusyWatch& operator=(const BusyWatch&) = delete;

    /** The share of the samples from `from` to `to` that found the processor busy; none when no sample found it. */
    std::optional<double> busyShare(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard lock(m_mutex);
        size_t taken = 0;
        size_t busy = 0;
        for (const auto& [at, wasBusy]: m_samples)
        {
            if (at < from || at > to)
                continue;
            ++taken;
            busy += wasBusy ? 1 : 0;
        }
        if (taken == 0)
            return std::nullopt;
        return static_cast<double>(busy) / static_cast<double>(taken);
    }

private:
    void sample()
    {
        while (!m_ending)
        {
            if (m_tasks.empty())
                findTasks();
            if (!m_tasks.empty())
            {
                bool busy = false;
                bool gone = false;
                for (const int task: m_tasks)
                {
                    const char state = detail::stateOf(task);
                    gone = gone || state == 0;
                    busy = busy || state == 'R' || state == 'D';
                }
                // A run that ended leaves its place to the next one.
                if (gone)
                    closeTasks();
                else
                {
                    std::lock_guard lock(m_mutex);
                    m_samples.emplace_back(Clock::now(), busy);
                }
            }
            std::this_thread::sleep_for(m_tasks.empty() ? std::chrono::milliseconds(20) : std::chrono::milliseconds(1));
        }
    }

    /** Opens the exchange thread's state and its processor's, once the run's first frame has started the thread. */
    void findTasks()
    {
        for (const std::string& host: detail::childrenOf("self"))
        {
            std::vector<std::string> threads;
            std::error_code error;
            for (const auto& task: std::filesystem::directory_iterator("/proc/" + host + "/task", error))
            {
                if (detail::firstLineOf(task.path() / "comm") == kExchangeThread)
                    threads.push_back(task.path() / "stat");
            }
            if (threads.empty())
                continue;
            std::vector<std::string> stats = threads;
            for (const std::string& child: detail::childrenOf(host))
            {
                if (detail::firstLineOf("/proc/" + child + "/comm") != kProcessorProgram)
                    continue;
                for (const auto& task: std::filesystem::directory_iterator("/proc/" + child + "/task", error))
                    stats.push_back(task.path() / "stat");
            }
            // Without its program the thread alone would look idle while it waits for a reply.
            if (stats.size() == threads.size())
                continue;
            for (const std::string& stat: stats)
            {
                if (const int task = open(stat.c_str(), O_RDONLY | O_CLOEXEC); task >= 0)
                    m_tasks.push_back(task);
            }
            return;
        }
    }

    void closeTasks()
    {
        for (const int task: m_tasks)
            close(task);
        m_tasks.clear();
    }

    std::atomic<bool> m_ending{false};
    std::vector<int> m_tasks; //< the sampler's own: open state files of the exchange thread and the processor's tasks
    mutable std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, bool>> m_samples; //< guarded by m_mutex
    std::thread m_sampler; //< last: starts once the members above are made
};

} // namespace processor_busy
