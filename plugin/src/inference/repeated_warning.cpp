#include "inference/repeated_warning.h"

#include <pthread.h>

#include <condition_variable>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "foundations/log.h"

namespace vyai {

namespace {

constexpr auto kWindow = std::chrono::seconds(1);

} // namespace

/**
 * The one thread that writes held counts once their second is up, for every warning. Started
 * with the first count held, it then waits for the next, so that a warning coming every second
 * or two starts no thread each time, until the library is unloaded. Never destroyed: warnings
 * with static storage may go after any other static. Lock order: its mutex, then a warning's.
 */
class RepeatedWarning::Flusher
{
public:
    static Flusher& instance()
    {
        // Built in static storage, not on the heap: once the library is unloaded nothing would
        // point at a heap copy, and it would read as leaked.
        alignas(Flusher) static unsigned char storage[sizeof(Flusher)];
        static Flusher* const flusher = new (storage) Flusher;
        return *flusher;
    }

    /** Takes the warning's held counts in charge; called without the warning's lock. */
    void hold(RepeatedWarning* warning)
    {
        // Made after the log's first line, so gone before the log: the thread is joined while
        // the log can still take its last lines.
        static const CloseAtUnload closeAtUnload;
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_holding.insert(warning);
        if (!m_thread.joinable())
        {
            try
            {
                m_thread = std::thread(&Flusher::run, this);
            }
            catch (const std::system_error& error)
            {
                // The counts then wait for their next occurrence, a flushAll or their destructor.
                logError("Warning! Could not start the grouped warnings' writer: %s\n", error.what());
            }
        }
        m_changed.notify_one();
    }

    /** Once this returns, the thread no longer touches the warning. */
    void release(RepeatedWarning* warning)
    {
        std::lock_guard lock(m_mutex);
        m_holding.erase(warning);
    }

    void flushAll()
    {
        std::lock_guard lock(m_mutex);
        for (RepeatedWarning* warning: m_holding)
            warning->flushHeld(Clock::now(), /*all*/ true);
        m_holding.clear();
        m_changed.notify_one();
    }

private:
    struct CloseAtUnload
    {
        ~CloseAtUnload() { instance().close(); }
    };

    void run()
    {
        pthread_setname_np(pthread_self(), "vyai-warnings");
        std::unique_lock lock(m_mutex);
        while (!m_closed)
        {
            const Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> next;
            for (auto it = m_holding.begin(); it != m_holding.end();)
            {
                const std::optional<Clock::time_point> due = (*it)->flushHeld(now, /*all*/ false);
                if (!due)
                {
                    it = m_holding.erase(it);
                    continue;
                }
                next = next ? std::min(*next, *due) : *due;
                ++it;
            }
            if (next)
                m_changed.wait_until(lock, *next);
            else
                m_changed.wait(lock);
        }
    }

    void close()
    {
        std::thread thread;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            thread.swap(m_thread);
        }
        m_changed.notify_one();
        if (thread.joinable())
            thread.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<RepeatedWarning*> m_holding; //< guarded by m_mutex
    std::thread m_thread; //< guarded by m_mutex
    bool m_closed = false; //< guarded by m_mutex: the library is being unloaded
};

RepeatedWarning::~RepeatedWarning()
{
    Flusher::instance().release(this);
    flushHeld(Clock::now(), /*all*/ true);
}

void RepeatedWarning::report(const std::string& camera, const std::string& detail, Clock::time_point now)
{
    uint64_t count = 0;
    bool handOver = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_total;
        CameraCount& entry = m_cameras[camera];
        ++entry.sinceWritten;
        if (entry.written && now - entry.lastWritten < kWindow)
        {
            entry.heldDetail = detail;
            handOver = !std::exchange(m_withFlusher, true);
        }
        else
        {
            entry.written = true;
            entry.lastWritten = now;
            count = std::exchange(entry.sinceWritten, 0);
        }
    }
    if (handOver)
        Flusher::instance().hold(this);
    if (count != 0)
        write({camera, detail, count});
}

std::optional<RepeatedWarning::Clock::time_point> RepeatedWarning::flushHeld(Clock::time_point now, bool all)
{
    std::vector<Line> due;
    std::optional<Clock::time_point> next;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [camera, entry]: m_cameras)
        {
            if (entry.sinceWritten == 0)
                continue;
            const Clock::time_point dueAt = entry.lastWritten + kWindow;
            if (!all && now < dueAt)
            {
                next = next ? std::min(*next, dueAt) : dueAt;
                continue;
            }
            due.push_back({camera, std::move(entry.heldDetail), std::exchange(entry.sinceWritten, 0)});
            entry.heldDetail.clear();
            entry.lastWritten = now;
        }
        m_withFlusher = next.has_value();
    }
    // Written outside the lock: the log has its own.
    for (const Line& line: due)
        write(line);
    return next;
}

void RepeatedWarning::write(const Line& held) const
{
    std::string line = m_text;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (const size_t slot = line.find("%s"); slot != std::string::npos)
        line.replace(slot, 2, held.detail);
    const auto times = static_cast<unsigned long long>(held.count);
    if (m_detail)
        logInfo("%s (%s %s, %llu times)\n", line.c_str(), m_subject.c_str(), held.camera.c_str(), times);
    else
        logError("%s (%s %s, %llu times)\n", line.c_str(), m_subject.c_str(), held.camera.c_str(), times);
}

uint64_t RepeatedWarning::total() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

void RepeatedWarning::flushAll()
{
    Flusher::instance().flushAll();
}

} // namespace vyai
