#pragma once

#include <chrono>
#include <functional>

#include "foundations/worker_pool.h"

namespace vyai {

/**
 * Runs one background task at a time on a thread kept for the next one (a dialog a user
 * reopens while waiting starts no thread each time), joined, never detached: join, or at the
 * latest the destructor, waits for the last task to end. The owner destroys it (or calls join)
 * before anything the task uses.
 */
class PipelinesFetch
{
public:
    PipelinesFetch() = default;
    PipelinesFetch(const PipelinesFetch&) = delete;
    PipelinesFetch& operator=(const PipelinesFetch&) = delete;

    /** Starts `task` unless the last one is still running; true when it started. */
    bool startUnlessRunning(std::function<void()> task);

    /** Waits up to `timeout` for the running task; true when none is running any more. */
    bool waitFor(std::chrono::milliseconds timeout);

    /** Waits for the running task, however long it takes; no task starts after it. */
    void join();

private:
    WorkerPool m_worker{"vyai-pipelines", 1};
};

} // namespace vyai
