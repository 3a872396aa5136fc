#pragma once

// How far two runs of the same frames may part by chance alone, for tests that compare the
// share of a camera's frames answered beside a load with the share answered without it.

#include <cmath>

namespace vyai::test {

/**
 * Two standard deviations of the difference between the counts answered in two runs of `frames`
 * frames each, where a frame is answered with probability `share`: a short or slow run answers
 * some tens of frames, and two such samples part by a few frames with nothing at fault.
 */
inline double answeredCountsChance(double frames, double share)
{
    return 2 * std::sqrt(2 * frames * share * (1 - share));
}

} // namespace vyai::test
