#pragma once

// How far two runs of the same frames may part by chance alone, for tests that compare the
// share of a camera's frames answered beside a load with the share answered without it.

#include <cmath>

namespace vyai::test {

/**
 * Two standard deviations of the difference between the counts answered in two runs of `frames`
 * frames each, a frame being answered with the chance a sample shows that answered `answered` of
 * `sampled`: a short or slow run answers some tens of frames, and two such samples part by a few
 * frames with nothing at fault. A sample that answered every frame does not make that chance a
 * certainty: the estimate counts one frame more answered and one not (the "plus two" estimate).
 */
inline double answeredCountsChance(double frames, double answered, double sampled)
{
    const double share = (answered + 1) / (sampled + 2);
    return 2 * std::sqrt(2 * frames * share * (1 - share));
}

} // namespace vyai::test
