#pragma once

// A file system of a chosen size for a test's own use, without root where the system lets users
// have namespaces: a forked child enters user and mount namespaces of its own (or, for root
// where user namespaces are barred, a mount namespace alone), mounts a tmpfs there and runs the
// test's checks on it. A tmpfs tells its size and free space as a disk does, and takes memory
// only for what is written to it. The mount ends with the child.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace vyai::test {

namespace small_disk_detail {

constexpr int kNoFileSystem = 77;

inline std::string systemError(const std::string& what)
{
    return what + ": " + std::system_category().message(errno);
}

inline bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// In the child: a mount namespace of its own; the reason when there can be none.
inline std::optional<std::string> enterOwnMountNamespace(uid_t uid, gid_t gid)
{
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0)
    {
        // The child is root in its namespace only once its own ids are mapped there.
        if (!writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return systemError("mapping the user's ids in a user namespace");
        return std::nullopt;
    }
    const std::string withUser = systemError("a user namespace");
    if (::unshare(CLONE_NEWNS) != 0)
        return withUser + "; " + systemError("a mount namespace");
    return std::nullopt;
}

inline std::optional<std::string> mountSmallDisk(const std::filesystem::path& mountPoint, uint64_t bytes)
{
    // Nothing mounted here may reach the namespace the test runs in.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("making the mounts private");
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return systemError("mounting a tmpfs");
    return std::nullopt;
}

} // namespace small_disk_detail

/**
 * Runs `checks` (with gtest assertions) in a child process in which a tmpfs of `bytes` is
 * mounted at `mountPoint`, an empty folder; what the test set up before stays in the child's
 * memory. The child's failures are printed as they come and fail the test. None when the
 * checks ran; otherwise why no such file system could be made, for the test to skip.
 */
inline std::optional<std::string> onSmallDisk(
    const std::filesystem::path& mountPoint, uint64_t bytes, const std::function<void()>& checks)
{
    namespace detail = small_disk_detail;
    int reasons[2];
    if (::pipe2(reasons, O_CLOEXEC) != 0)
        return detail::systemError("a pipe to the child");
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // What is buffered now would be written twice, by the child too.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(reasons[0]);
        // A test ended by its time limit takes the child with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        auto whyNot = detail::enterOwnMountNamespace(uid, gid);
        if (!whyNot)
            whyNot = detail::mountSmallDisk(mountPoint, bytes);
        if (whyNot)
        {
            [[maybe_unused]] const ssize_t told = ::write(reasons[1], whyNot->data(), whyNot->size());
            ::_exit(detail::kNoFileSystem);
        }
        checks();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(reasons[1]);
    if (child < 0)
    {
        ::close(reasons[0]);
        return detail::systemError("forking");
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    std::string reason;
    char buffer[256];
    for (ssize_t got; (got = ::read(reasons[0], buffer, sizeof(buffer))) > 0;)
        reason.append(buffer, static_cast<size_t>(got));
    ::close(reasons[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == detail::kNoFileSystem && !reason.empty())
        return reason;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the checks on the small disk failed (see above), status " << status;
    return std::nullopt;
}

} // namespace vyai::test
