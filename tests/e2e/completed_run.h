#pragma once

#include <string_view>

#include "host/exit_status.h"
#include "time_factor.h"
#include "vyhost_process.h"

/**
 * The run ended well: exit 0, or, in a build slower than the plain one, with only a camera whose
 * few answers came too far apart for the tracker to report an object.
 */
inline bool completedAtTheBuildsPace(const VyhostRun& run)
{
    return run.exitCode == 0 || (!vyai::test::atThePlainBuildsPace() && run.exitCode == vyhost::kExitNoObjects);
}

/**
 * The status of a completed run whose frames may end before its actions, as a run of a few
 * frames of the built-in scenario does: 3 when it refused actions, each of them held up past the
 * last frame, else 4 when a camera got no frame back with objects, else 0. An action refused for
 * another reason makes it kExitFailed, which such a run never ends with.
 */
inline int statusWhenTheFramesMayEndFirst(const VyhostRun& run)
{
    yyjson_val* refused = summaryAt(run, {"actionsRefused"});
    size_t index = 0;
    size_t count = 0;
    yyjson_val* action = nullptr;
    yyjson_arr_foreach(refused, index, count, action)
    {
        const char* reason = yyjson_get_str(yyjson_obj_get(action, "reason"));
        if (!reason || std::string_view(reason) != "held up past the last frame")
            return vyhost::kExitFailed;
    }
    if (yyjson_arr_size(refused) > 0)
        return vyhost::kExitActionRefused;
    return everyCameraAnswered(run) ? vyhost::kExitCompleted : vyhost::kExitNoObjects;
}
