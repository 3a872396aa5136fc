#include "host/due_task_queue.h"

#include <pthread.h>

namespace vyhost {

DueTaskQueue::DueTaskQueue(std::string name): m_name(std::move(name))
{
}

DueTaskQueue::~DueTaskQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DueTaskQueue::post(Clock::time_point due, std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        // After the tasks of the same time already queued.
        m_tasks.emplace(due, std::move(task));
    }
    m_changed.notify_all();
}

void DueTaskQueue::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_tasks.empty() && !m_running; });
}

void DueTaskQueue::run()
{
    pthread_setname_np(pthread_self(), m_name.c_str());
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        if (m_tasks.empty())
        {
            if (m_ending)
                return;
            m_changed.wait(lock);
            continue;
        }
        const auto first = m_tasks.begin();
        if (!m_ending && Clock::now() < first->first)
        {
            // A task posted meanwhile may fall due earlier: it wakes the wait.
            m_changed.wait_until(lock, first->first);
            continue;
        }
        std::function<void()> task = std::move(first->second);
        m_tasks.erase(first);
        m_running = true;
        lock.unlock();
        task();
        // What the task holds goes before it counts as run.
        task = nullptr;
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}

} // namespace vyhost
