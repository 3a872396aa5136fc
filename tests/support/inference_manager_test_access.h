#pragma once

#include <cstddef>
#include <mutex>

#include "road/inference_manager.h"

namespace vyai {

/** Keeps a running engine's outputs in the manager's queue, where a stop finds them. */
struct InferenceManagerTestAccess
{
    /** Stops the output loop until the next startEngines: the engine's outputs stay queued. */
    static void holdOutputs(InferenceManager& manager)
    {
        const std::lock_guard lock(manager.m_controlMutex);
        manager.stopOutputLoop();
    }

    static size_t queuedOutputs(const InferenceManager& manager) { return manager.m_outputQueue.size(); }
};

} // namespace vyai
