#include "provisioning/file_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace vyai {

FileWriter::FileWriter(const std::string& path, int mode):
    m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)))
{
    if (m_fd < 0)
        fail(errno);
}

FileWriter::~FileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileWriter::write(const void* data, size_t size)
{
    const char* next = static_cast<const char*>(data);
    // A full disk may take part of a block before it refuses the rest.
    while (good() && size > 0)
    {
        const ssize_t written = ::write(m_fd, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            fail(written < 0 ? errno : EIO);
            break;
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    return good();
}

bool FileWriter::close()
{
    if (m_fd < 0)
        return good();
    // Some file systems tell of a full disk only here.
    if (::close(m_fd) != 0)
        fail(errno);
    m_fd = -1;
    return good();
}

void FileWriter::fail(int error)
{
    if (good())
        m_failure = std::system_category().message(error);
}

} // namespace vyai
