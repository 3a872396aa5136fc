#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vyai::test {

/** How an answer tells where its body ends. */
enum class BodyFraming { length, close, chunked };

/** A body in HTTP's chunked framing, in chunks of chunkSize bytes and the last, empty one. */
inline std::string chunkedBody(std::string_view body, size_t chunkSize)
{
    std::string framed;
    for (size_t offset = 0; offset < body.size(); offset += chunkSize)
    {
        const std::string_view piece = body.substr(offset, chunkSize);
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        framed.append(size).append(piece).append("\r\n");
    }
    return framed + "0\r\n\r\n";
}

/** A whole 200 answer carrying body, framed so, with more header lines (each ending in CR LF). */
inline std::string okAnswer(std::string_view body, BodyFraming framing, std::string_view headers = {},
    size_t chunkSize = 8192)
{
    std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    answer.append(headers);
    switch (framing)
    {
        case BodyFraming::length:
            return answer.append("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n").append(body);
        case BodyFraming::close:
            return answer.append("\r\n").append(body);
        case BodyFraming::chunked:
            return answer.append("Transfer-Encoding: chunked\r\n\r\n") + chunkedBody(body, std::max<size_t>(chunkSize, 1));
    }
    return answer;
}

/**
 * A loopback server that answers every request with whatever bytes it is told to write, right
 * or wrong as HTTP: a length it cannot keep, a body longer than it announced, a trickle. It
 * serves one connection at a time and closes each after its answer.
 */
class RawHttpServer
{
public:
    /** Sends bytes to the client; false once the client has gone or the server is stopping. */
    using Send = std::function<bool(std::string_view)>;
    using Answer = std::function<void(const Send&)>;

    explicit RawHttpServer(Answer answer): m_answer(std::move(answer))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_listener, 4) == 0)
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~RawHttpServer()
    {
        m_stopping = true;
        m_thread.join();
        ::close(m_listener);
    }

    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    /** Bytes written to clients so far, heads included. */
    size_t bytesSent() const { return m_bytesSent.load(); }

private:
    // Accepts with a short poll, so that the destructor is never left waiting for a client.
    void serve()
    {
        while (!m_stopping)
        {
            pollfd listening{m_listener, POLLIN, 0};
            if (::poll(&listening, 1, 20) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            if (readHead(client))
                m_answer([this, client](std::string_view bytes) { return send(client, bytes); });
            ::close(client);
        }
    }

    bool readHead(int client)
    {
        std::string head;
        char buffer[1024];
        while (head.find("\r\n\r\n") == std::string::npos && !m_stopping)
        {
            const ssize_t received = ::recv(client, buffer, sizeof(buffer), 0);
            if (received <= 0)
                return false;
            head.append(buffer, static_cast<size_t>(received));
        }
        return !m_stopping;
    }

    bool send(int client, std::string_view bytes)
    {
        while (!bytes.empty())
        {
            if (m_stopping)
                return false;
            pollfd writable{client, POLLOUT, 0};
            if (::poll(&writable, 1, 20) <= 0)
                continue;
            const ssize_t sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            m_bytesSent += static_cast<size_t>(sent);
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    Answer m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_bytesSent{0};
    std::thread m_thread;
};

} // namespace vyai::test
