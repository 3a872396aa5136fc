#pragma once

#include <filesystem>

namespace vyai {

/** Whether `inner` is `outer` itself or lies below it, by name: give both without links. */
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

} // namespace vyai
