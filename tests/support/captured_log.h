#pragma once

// Routes the plug-in log, at a chosen level, into files of a temporary directory for the life
// of the object, so that a test can read what the code under test wrote. The log is
// process-wide: one at a time.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "foundations/log.h"
#include "scoped_temp_directory.h"
#include "test_files.h"

namespace vyai::test {

class CapturedLog
{
public:
    explicit CapturedLog(int level = 2)
    {
        initLogFiles(m_directory.file("start.log").c_str(), m_directory.file("main.log").c_str(),
            "VYAI Plugin: ", false, true, level);
    }

    ~CapturedLog() { shutdownLogging(); }

    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    /** Closes the log, which flushes it: below level 2 lines are not flushed as they come. */
    void stop() { shutdownLogging(); }

    /** Everything written so far: the start log takes the first 10 MB, the main log the rest. */
    std::string text() const
    {
        return readFile(m_directory.file("start.log")) + readFile(m_directory.file("main.log"));
    }

    bool contains(const std::string& fragment) const
    {
        return text().find(fragment) != std::string::npos;
    }

    /** Number of lines that contain the fragment. */
    int count(const std::string& fragment) const
    {
        std::istringstream lines(text());
        int found = 0;
        for (std::string line; std::getline(lines, line);)
            found += line.find(fragment) != std::string::npos ? 1 : 0;
        return found;
    }

    /**
     * The occurrences the grouped lines containing the fragment account for: the sum of their
     * "N times"; of `text` when given (a part of the log), else of the whole log.
     */
    uint64_t groupedTimes(const std::string& fragment, const std::optional<std::string>& text = std::nullopt) const
    {
        std::istringstream lines(text ? *text : this->text());
        uint64_t times = 0;
        for (std::string line; std::getline(lines, line);)
        {
            const size_t count = line.rfind(", ");
            if (line.find(fragment) == std::string::npos || count == std::string::npos || !line.ends_with(" times)"))
                continue;
            times += std::stoull(line.substr(count + 2));
        }
        return times;
    }

private:
    ScopedTempDirectory m_directory;
};

} // namespace vyai::test
