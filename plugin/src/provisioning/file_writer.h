#pragma once

#include <cstddef>
#include <string>

// Writing a downloaded file so that a failure can be told with the system's reason, which a
// stream does not keep.

namespace vyai {

/** A file created (or truncated) and written in order; the first failure's reason is kept. */
class FileWriter
{
public:
    /** Opens `path` for writing: created with `mode` (less the umask), or truncated. */
    explicit FileWriter(const std::string& path, int mode = 0666);
    ~FileWriter();

    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    /** False once opening or any write failed. */
    bool good() const { return m_failure.empty(); }
    /** Writes all of it; false when that failed, now or before (nothing more is written then). */
    bool write(const void* data, size_t size);
    /** Closes the file; false when closing, or anything before it, failed. */
    bool close();
    /** The system's account of the first failure ("No space left on device"); empty while none. */
    const std::string& failure() const { return m_failure; }

private:
    void fail(int error);

    int m_fd = -1;
    std::string m_failure;
};

} // namespace vyai
