#pragma once

// What each camera of an overloaded engine is owed when cameras ask for different frame rates.

#include <algorithm>
#include <vector>

namespace vyai::test {

/** Cameras of one frame rate. */
struct Rate_t
{
    int cameras;
    double fps;
};

/**
 * The equal share of `capacity` frames a second: what each camera asking more gets when the
 * cameras asking less get all they ask.
 */
inline double equalShare(std::vector<double> asked, double capacity)
{
    std::sort(asked.begin(), asked.end());
    double left = capacity;
    for (size_t i = 0; i < asked.size(); ++i)
    {
        const double share = left / static_cast<double>(asked.size() - i);
        if (asked[i] >= share)
            return share;
        left -= asked[i];
    }
    return capacity;
}

} // namespace vyai::test
