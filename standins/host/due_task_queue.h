#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vyhost {

// Runs tasks at their due time, in due order (in posting order at equal times), on one thread
// started by the first task: work that comes again and again, such as the host's REST answers,
// costs no thread each. A task does not block, since the next waits for it.
class DueTaskQueue
{
public:
    using Clock = std::chrono::steady_clock;

    /** `name` names the thread (at most 15 characters). */
    explicit DueTaskQueue(std::string name);
    /** Runs every task still queued at once, without waiting for its time, then joins the thread. */
    ~DueTaskQueue();

    DueTaskQueue(const DueTaskQueue&) = delete;
    DueTaskQueue& operator=(const DueTaskQueue&) = delete;

    /** Throws std::system_error when the thread cannot be started; the task is then dropped. */
    void post(Clock::time_point due, std::function<void()> task);
    /** Blocks until every task posted so far has run. */
    void waitUntilIdle();

private:
    void run();

    const std::string m_name;
    std::mutex m_mutex; //< guards everything below
    std::condition_variable m_changed; //< a task was posted or has run, or the queue ends
    std::multimap<Clock::time_point, std::function<void()>> m_tasks;
    bool m_running = false; //< a task was taken and has not returned
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace vyhost
