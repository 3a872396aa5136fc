/*
 * Compares paths part by part: inner must begin with every part of outer.
 */
#include "provisioning/path_within.h"

#include <algorithm>

namespace vyai {

bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

} // namespace vyai
