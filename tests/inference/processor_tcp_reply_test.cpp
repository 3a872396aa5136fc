#include <cstdint>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "processor_harness.h"

namespace vyai::test {
namespace {

// A peer that reads each reply with one receive of whatever has come, as a simple processor
// client may. The stand-in is the example processor writers copy: each reply frame arrives as
// one piece, its length never ahead of its payload (which a delayed acknowledgement would
// hold back by some 40 ms).
TEST(ProcessorTcpReply, EachReplyFrameArrivesWhole)
{
    ProcessorChild echo({"--listen", "0", "--mode", "echo"}, {});
    const uint16_t port = echo.announcedPort();
    ASSERT_NE(port, 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);

    for (const uint32_t size: {1u, 40u, 700u, 4000u, 3u, 9000u})
    {
        std::vector<uint8_t> frame(4 + size, static_cast<uint8_t>(size));
        memcpy(frame.data(), &size, 4);
        ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        std::vector<uint8_t> reply(frame.size() + 16);
        const ssize_t received = recv(fd, reply.data(), reply.size(), 0);
        ASSERT_EQ(received, static_cast<ssize_t>(frame.size())) << "reply of " << size << " bytes came in pieces";
        reply.resize(frame.size());
        EXPECT_EQ(reply, frame) << size;
    }
    close(fd);
}

} // namespace
} // namespace vyai::test
