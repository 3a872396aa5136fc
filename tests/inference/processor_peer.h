#pragma once

// The plug-in's link to a peer as the process tests need it: a vyprocessor child or TCP peer
// in a given mode, or a loopback TCP peer the test itself plays.

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "eventually.h"
#include "inference/external_process.h"
#include "processor_harness.h"
#include "time_factor.h"

namespace vyai::test {

enum class Transport { sharedMemory, tcp };

// One vyprocessor and the plug-in's link to it; checks at the end that neither the child nor
// a shared-memory segment outlives the link.
class Peer
{
public:
    Peer(Transport transport, const std::string& mode, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments{"--mode", mode};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (transport == Transport::tcp)
        {
            arguments.insert(arguments.begin(), {"--listen", "0"});
            m_tcpChild = std::make_unique<ProcessorChild>(arguments, std::vector<int>{});
            m_pid = m_tcpChild->pid();
            process = makeExternalProcessTcp(m_tcpChild->announcedPort());
            return;
        }
        QStringList qtArguments;
        for (const std::string& argument: arguments)
            qtArguments << QString::fromStdString(argument);
        process = makeExternalProcess(processorProgram(), "", qtArguments, QProcessEnvironment());
        if (process)
        {
            m_pid = static_cast<pid_t>(process->childProcessId());
            // The child's command line may still be the forking parent's for a moment.
            EXPECT_TRUE(eventually([&] { return !(m_segments = segmentNamesOf(m_pid)).empty(); }))
                << "child " << m_pid << " was never given its segments";
            // Requests before the child announced itself go on without it.
            // A teardown then finds the child set up: "ignore-termination" ignores SIGTERM before it announces.
            if (mode != "never-ready")
            {
                EXPECT_TRUE(eventually([&] { return process->isReady(); })) << "child never announced itself";
            }
        }
    }

    ~Peer()
    {
        process.reset();
        m_tcpChild.reset();
        if (m_pid > 0)
        {
            EXPECT_FALSE(processExists(m_pid)) << "child " << m_pid << " left behind";
        }
        for (const std::string& name: m_segments)
            EXPECT_FALSE(segmentExists(name)) << name << " left behind";
    }

    // The default reply deadline is the build's: a sanitizer build echoes a large request slowly.
    std::optional<std::vector<uint8_t>> exchange(const std::vector<uint8_t>& request,
        uint32_t timeoutMs = static_cast<uint32_t>(scaled(std::chrono::milliseconds(5000)).count()),
        uint32_t deadlineMs = ExternalProcess::kDefaultDeadlineMs)
    {
        if (process->sendMessage(request, true, deadlineMs) != SendOutcome::sent)
            return std::nullopt;
        const ExternalProcessReply reply = process->waitForOutput(timeoutMs);
        std::optional<std::vector<uint8_t>> result;
        if (reply.ok)
            result.emplace(reply.data, reply.data + reply.length);
        process->finishResponse();
        return result;
    }

    std::unique_ptr<ExternalProcess> process;
    size_t segmentCount() const { return m_segments.size(); }
    const std::vector<std::string>& segments() const { return m_segments; }

private:
    std::unique_ptr<ProcessorChild> m_tcpChild;
    pid_t m_pid = -1;
    std::vector<std::string> m_segments;
};

inline std::vector<uint8_t> numbered(size_t size, uint32_t number)
{
    std::vector<uint8_t> bytes(std::max<size_t>(size, 4), static_cast<uint8_t>(number * 13));
    memcpy(bytes.data(), &number, 4);
    bytes.resize(size);
    return bytes;
}

/** A TCP socket bound to a free loopback port, or -1. */
inline int boundLoopbackSocket(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

/**
 * A loopback TCP peer played by the test: accepts one connection after another and hands
 * each, with its number from 0, to `serve` on the peer's thread. `serve` must return once the
 * plug-in's side closes the connection; the peer outlives the process that talks to it.
 */
class LoopbackPeer
{
public:
    using Serve = std::function<void(int connection, int number)>;

    explicit LoopbackPeer(Serve serve): m_listener(boundLoopbackSocket(m_port))
    {
        if (m_listener < 0 || listen(m_listener, 4) != 0)
            return;
        m_thread = std::thread([this, serve = std::move(serve)] {
            for (int number = 0;; ++number)
            {
                const int connection = accept(m_listener, nullptr, nullptr);
                if (connection < 0)
                    return;
                serve(connection, number);
                close(connection);
            }
        });
    }

    ~LoopbackPeer()
    {
        if (m_listener >= 0)
            shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            close(m_listener);
    }

    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t port() const { return m_port; }

private:
    uint16_t m_port = 0;
    int m_listener = -1;
    std::thread m_thread;
};

/** Reads exactly `size` bytes; false when the connection ended first. */
inline bool readExactly(int connection, uint8_t* into, size_t size)
{
    for (size_t got = 0; got < size;)
    {
        const ssize_t result = recv(connection, into + got, size - got, 0);
        if (result <= 0)
            return false;
        got += static_cast<size_t>(result);
    }
    return true;
}

/** One frame's payload (u32 little-endian length, payload); nothing once the connection ended. */
inline std::optional<std::vector<uint8_t>> readFrame(int connection)
{
    uint32_t length = 0;
    if (!readExactly(connection, reinterpret_cast<uint8_t*>(&length), 4))
        return std::nullopt;
    std::vector<uint8_t> payload(length);
    if (!readExactly(connection, payload.data(), length))
        return std::nullopt;
    return payload;
}

} // namespace vyai::test
