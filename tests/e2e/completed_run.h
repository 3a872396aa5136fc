#pragma once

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
