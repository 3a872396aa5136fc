#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <vy/network/tcp/stream_socket.h>

#include "inference/processor_transport.h"
#include "inference/repeated_warning.h"

namespace vyai {

/**
 * The transport to a program listening on a local TCP port (frames: u32 little-endian length,
 * payload). It connects at the first request and again at any that finds it not connected: a
 * reply that timed out, or a frame cut short, closes it so that nothing is read out of step.
 */
class TcpTransport final: public ProcessorTransport
{
public:
    /** Connects, sends and receives in turns that end once `stop` is set. */
    TcpTransport(uint32_t port, std::string name, const std::atomic<bool>& stop);
    ~TcpTransport() override;

    /** For tests: a buffer (reply or request) larger than this fails to allocate, as under a memory limit. */
    static void setAllocationLimit(uint64_t bytes);

    bool announced() const override { return true; }
    bool takeReadyNotice() override { return true; }
    bool send(uint64_t length, const MessageFill& fill, bool replyExpected, uint32_t deadlineMs) override;
    ExternalProcessReply receive(uint32_t timeoutMs) override;
    int release() override { return 0; }
    void abandon(UnreadReply reply) override;

private:
    /** Bytes reused from one exchange to the next, never zero-filled. */
    struct ReusedBuffer
    {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        /** At least `size` bytes, the old ones not kept. */
        uint8_t* reserve(size_t size);
    };

    bool connect();
    bool receiveExactly(uint8_t* buffer, size_t size, std::chrono::steady_clock::time_point deadline);
    bool stopped() const { return m_stop.load(); }

    const uint32_t m_port;
    const std::string m_name;
    const std::atomic<bool>& m_stop;
    std::unique_ptr<vy::network::StreamSocket> m_socket;
    ReusedBuffer m_sendBuffer; //< the exchange holder's: the frame, made in place
    ReusedBuffer m_receiveBuffer;

    // Per-frame failures of the exchange holder, grouped as the refusals are.
    RepeatedWarning m_notConnected{"Warning! Could not connect to external process at port: %s\n", false, "processor"};
    RepeatedWarning m_requestTooLarge{"Warning! Request of %s bytes is too large for external process\n", false,
        "processor"};
    RepeatedWarning m_sendCutOff{"Warning! Could not send input message to external process at port: %s; "
                                 "connection closed.\n",
        false, "processor"};
    RepeatedWarning m_connectionLost{"Warning! TCP connection to external process lost.\n", false, "processor"};
    RepeatedWarning m_noHeader{"Warning! Failed to receive header from external process!\n", false, "processor"};
    RepeatedWarning m_replyTooLarge{"Warning! External process announced a reply of %s bytes; connection closed.\n",
        false, "processor"};
    RepeatedWarning m_readError{"Warning! TCP read error from external process.\n", false, "processor"};
};

} // namespace vyai
