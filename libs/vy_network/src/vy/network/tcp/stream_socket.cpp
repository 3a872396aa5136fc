/*
 * Wraps one IPv4 TCP client descriptor for a caller that drives it step by step. startConnect
 * opens a non-blocking descriptor and begins connecting. finishConnect is then called in turns
 * until it reports connected or failed, and becomeConnected switches the descriptor back to
 * blocking. After that, send and recv block: send is bounded by an optional time-out on progress
 * and recv by SO_RCVTIMEO. sendWithin and recvWithin instead wait a given time through poll and
 * never block. m_fd and m_connected are the shared state: a failed transfer or an end of stream
 * clears m_connected, and close releases the descriptor.
 */
#include "vy/network/tcp/stream_socket.h"

#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vy::network {

namespace {

/** Waits at most waitMs for `event` on the descriptor: poll's result, 0 when it did not come. */
int waitFor(int fd, short event, uint32_t waitMs)
{
    pollfd entry{fd, event, 0};
    // Poll is retried when a signal interrupts it, and each retry waits the full waitMs again.
    int ready;
    do
        ready = poll(&entry, 1, static_cast<int>(waitMs));
    while (ready < 0 && errno == EINTR);
    return ready;
}

} // namespace

StreamSocket::~StreamSocket()
{
    close();
}

bool StreamSocket::startConnect(const std::string& host, uint16_t port)
{
    // Any earlier descriptor is released first, so a repeated startConnect begins from a
    // not-connected state with no descriptor left open.
    close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only a numeric IPv4 address is accepted: a host name makes inet_pton return something other
    // than 1 and fails here, before any descriptor exists.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return false;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return false;
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    {
        becomeConnected();
        return true;
    }
    // EINPROGRESS is the usual result of a non-blocking connect: the handshake goes on, and
    // finishConnect learns how it ended.
    if (errno == EINPROGRESS)
        return true;
    close();
    return false;
}

StreamSocket::ConnectState StreamSocket::finishConnect(uint32_t waitMs)
{
    if (m_connected)
        return ConnectState::connected;
    if (m_fd < 0)
        return ConnectState::failed;
    // Writability means the handshake ended either way; whether it succeeded is read from SO_ERROR
    // below.
    const int ready = waitFor(m_fd, POLLOUT, waitMs);
    // Nothing yet within waitMs: the descriptor stays open, so the caller can call again or give
    // up with close.
    if (ready == 0)
        return ConnectState::underWay;
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    {
        close();
        return ConnectState::failed;
    }
    becomeConnected();
    return ConnectState::connected;
}

void StreamSocket::becomeConnected()
{
    // Back to blocking: sends loop, receives are bounded by SO_RCVTIMEO.
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_connected = true;
}

bool StreamSocket::setNoDelay(bool on)
{
    const int value = on ? 1 : 0;
    return m_fd >= 0 && setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool StreamSocket::setRecvTimeout(uint32_t timeoutMs)
{
    // A zero timeval would mean "no limit"; the shortest real limit stands in for it.
    timeval limit{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    // For example, 2500 ms becomes 2 s and 500000 µs.
    if (timeoutMs == 0)
        limit.tv_usec = 1;
    return m_fd >= 0 && setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

int64_t StreamSocket::send(const void* data, size_t size)
{
    if (!isConnected())
        return -1;
    // The deadline is read only when a send time-out is set; without one, the limit is zero and
    // unused.
    const auto limit = std::chrono::milliseconds(m_sendTimeoutMs.value_or(0));
    auto deadline = std::chrono::steady_clock::now() + limit;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < size)
    {
        // Without a limit the send may block; with one it never does, and poll waits instead.
        const int flags = MSG_NOSIGNAL | (m_sendTimeoutMs ? MSG_DONTWAIT : 0);
        const ssize_t result = ::send(m_fd, bytes + sent, size - sent, flags);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && m_sendTimeoutMs)
        {
            // Rounded up, so a remainder below one millisecond still polls instead of counting as
            // expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{m_fd, POLLOUT, 0};
            // A poll failure other than EINTR, or a deadline already passed, falls through to the
            // failure below with result still negative.
            if (left.count() > 0 && (poll(&entry, 1, static_cast<int>(left.count())) >= 0 || errno == EINTR))
                continue;
        }
        if (result <= 0)
        {
            m_connected = false;
            return -1;
        }
        sent += static_cast<size_t>(result);
        // Each piece of progress restarts the limit. With 1000 ms, a peer that takes 600 ms per
        // chunk never fails; one that stalls for 1000 ms does.
        deadline = std::chrono::steady_clock::now() + limit;
    }
    return static_cast<int64_t>(sent);
}

int64_t StreamSocket::recv(void* buffer, size_t size)
{
    if (!isConnected())
        return -1;
    ssize_t result;
    do
        result = ::recv(m_fd, buffer, size, 0);
    while (result < 0 && errno == EINTR);
    // 0 is the end of the stream, and -1 covers errors as well as SO_RCVTIMEO expiry (EAGAIN).
    // Both clear the connection, and the value is returned as is.
    if (result <= 0)
        m_connected = false;
    return result;
}

namespace {

/**
 * Waits at most waitMs for `event`, then runs `transfer` without blocking: its result (< 0 on
 * failure), or nothing when the stream was not ready in time.
 */
template<typename Transfer>
std::optional<ssize_t> whenReady(int fd, short event, uint32_t waitMs, Transfer transfer)
{
    const int ready = waitFor(fd, event, waitMs);
    if (ready == 0)
        return std::nullopt;
    // A poll failure is reported as a failed transfer; errno is left as poll set it.
    if (ready < 0)
        return -1;
    // An error or a hang-up shows in the transfer itself.
    ssize_t moved;
    do
        moved = transfer();
    while (moved < 0 && errno == EINTR);
    // Readiness can still meet EAGAIN on the non-blocking transfer, which is reported like a wait
    // that ran out, not as a failure.
    if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return std::nullopt;
    return moved;
}

} // namespace

int64_t StreamSocket::sendWithin(const void* data, size_t size, uint32_t waitMs)
{
    if (!isConnected())
        return -1;
    const auto sent =
        whenReady(m_fd, POLLOUT, waitMs, [&] { return ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (!sent)
        return 0;
    if (*sent < 0)
        m_connected = false;
    return *sent;
}

int64_t StreamSocket::recvWithin(void* buffer, size_t size, uint32_t waitMs)
{
    if (!isConnected())
        return -1;
    const auto received = whenReady(m_fd, POLLIN, waitMs, [&] { return ::recv(m_fd, buffer, size, MSG_DONTWAIT); });
    if (!received)
        return 0;
    // Here a 0 from recv is the peer's end of stream, so it is folded into -1, keeping 0 for no
    // data in time.
    if (*received <= 0)
    {
        m_connected = false;
        return -1;
    }
    return *received;
}

bool StreamSocket::setQuickAck()
{
#ifdef TCP_QUICKACK
    const int value = 1;
    return m_fd >= 0 && setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &value, sizeof value) == 0;
#else
    // Where the platform lacks TCP_QUICKACK, the option cannot be set, and false says so.
    return false;
#endif
}

void StreamSocket::shutdown()
{
    // Shutdown ends both directions but keeps the descriptor; close must still release it.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
    m_connected = false;
}

void StreamSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connected = false;
}

std::unique_ptr<StreamSocket> SocketFactory::createStreamSocket(
    ssl::AcceptAnyCertificate, bool, int, IpVersion)
{
    // Every argument is ignored: the result is always a plain, unconnected stream.
    return std::make_unique<StreamSocket>();
}

} // namespace vy::network
