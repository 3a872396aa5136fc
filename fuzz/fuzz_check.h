#pragma once

// A property a fuzz target checks: when it does not hold, the input is reported as a crash.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <vy/kit/debug.h>

namespace fuzz_detail {

// Where a broken property is reported: standard error as the process found it. scripts/fuzz
// has libFuzzer discard what the product itself writes there (some parsers report every
// malformed message on it), and libFuzzer's own output and the sanitizers' go on elsewhere.
inline const int reportDescriptor = dup(STDERR_FILENO);

// The product's debug lines (an ini file's ignored lines, say, once per input) would bury
// libFuzzer's own output: targets run with them written nowhere. The plug-in's own log stays
// off, as it is until a host starts it.
inline const bool debugLinesDiscarded = []
    {
        static std::ostream nowhere(nullptr);
        vy::kit::debug::setStream(&nowhere);
        return true;
    }();

// The folders a target made, removed with what they hold when the process ends by exit (as a
// seed replay and libFuzzer's time limit end it) or by a broken property, so that no run
// leaves one behind.
struct TemporaryDirectories
{
    std::vector<std::string> paths;

    ~TemporaryDirectories() { removeAll(); }

    void removeAll()
    {
        for (const std::string& path: paths)
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        paths.clear();
    }
};

inline TemporaryDirectories& temporaryDirectories()
{
    static TemporaryDirectories made;
    return made;
}

[[noreturn]] inline void propertyBroken(const char* what, const char* condition, const char* file, int line)
{
    dprintf(reportDescriptor < 0 ? STDERR_FILENO : reportDescriptor, "property broken: %s (%s at %s:%d)\n", what,
        condition, file, line);
    temporaryDirectories().removeAll();
    std::abort();
}

} // namespace fuzz_detail

#define FUZZ_CHECK(condition, what) \
    do \
    { \
        if (!(condition)) \
            fuzz_detail::propertyBroken(what, #condition, __FILE__, __LINE__); \
    } while (false)

/** A new folder under the system's temporary one, made once per process for a target's files. */
inline std::string fuzzTemporaryDirectory(const char* prefix)
{
    fuzz_detail::TemporaryDirectories& made = fuzz_detail::temporaryDirectories();
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "a temporary directory can be made");
    made.paths.push_back(pattern);
    return pattern;
}
