/*
 * Wraps each pipelines fetch so that no exception leaves the worker thread, and logs why a task
 * could not start; waiting and joining go straight to the one-task worker pool.
 */
#include "core/pipelines_fetch.h"

#include <exception>
#include <utility>

#include "foundations/log.h"

namespace vyai {

bool PipelinesFetch::startUnlessRunning(std::function<void()> task)
{
    // While the last task runs, the pool refuses with full; that is not logged, since a fetch is
    // already under way.
    const WorkerPool::Admission admission = m_worker.trySubmit(
        [task = std::move(task)]()
        {
            try
            {
                task();
            }
            catch (const std::exception& error)
            {
                logError("Error! Fetching available pipelines failed: %s\n", error.what());
            }
            catch (...)
            {
                logError("Error! Fetching available pipelines failed\n");
            }
        });
    if (admission == WorkerPool::Admission::noThread)
        logError("Error! Could not start fetching available pipelines: %s\n", "no thread could be started");
    return admission == WorkerPool::Admission::accepted;
}

bool PipelinesFetch::waitFor(std::chrono::milliseconds timeout)
{
    return m_worker.waitIdleFor(timeout);
}

void PipelinesFetch::join()
{
    m_worker.closeAndWait();
}

} // namespace vyai
