/*
 * Maps each entry under a folder, keyed by its path relative to the folder, to text naming its
 * kind: a link with its target, a folder, a file with its content, or special.
 */
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "test_files.h"

namespace vyai::test {

/** Everything under a folder: kind and content of files, targets of links. */
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    {
        const std::string name = it->path().lexically_relative(folder).string();
        // Checked first, because is_directory and is_regular_file follow links.
        if (it->is_symlink())
            seen[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            seen[name] = "folder";
        else if (it->is_regular_file())
            seen[name] = "file " + readFile(it->path());
        else
            seen[name] = "special";
    }
    return seen;
}

} // namespace vyai::test
