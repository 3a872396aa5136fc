#include "inference/tcp_transport.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundations/timer.h"
#include "inference/external_process.h"

namespace vyai {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectTimeout = std::chrono::milliseconds(1000);
constexpr size_t kTcpChunk = 1 << 20;
constexpr int32_t kStopCheckMs = ExternalProcess::kStopCheckMs;

std::atomic<uint64_t> g_allocationLimit{UINT64_MAX};

} // namespace

TcpTransport::TcpTransport(uint32_t port, std::string name, const std::atomic<bool>& stop):
    m_port(port),
    m_name(std::move(name)),
    m_stop(stop),
    m_socket(vy::network::SocketFactory::createStreamSocket(vy::network::ssl::kAcceptAnyCertificate, false, 1))
{
}

TcpTransport::~TcpTransport()
{
    if (m_socket)
    {
        m_socket->shutdown();
        m_socket->close();
    }
}

void TcpTransport::setAllocationLimit(uint64_t bytes)
{
    g_allocationLimit = bytes;
}

uint8_t* TcpTransport::ReusedBuffer::reserve(size_t size)
{
    if (size > capacity)
    {
        bytes.reset();
        capacity = 0;
        if (size > g_allocationLimit.load())
            throw std::bad_alloc();
        bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
        capacity = size;
    }
    return bytes.get();
}

bool TcpTransport::connect()
{
    using ConnectState = vy::network::StreamSocket::ConnectState;
    const auto deadline = Clock::now() + kConnectTimeout;
    ConnectState state = m_port != 0 && m_port <= 65535
            && m_socket->startConnect("127.0.0.1", static_cast<uint16_t>(m_port))
        ? ConnectState::underWay
        : ConnectState::failed;
    // Waited for in short turns: a stop ends a connect the peer leaves unanswered too.
    while (state == ConnectState::underWay && !stopped())
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        state = m_socket->finishConnect(static_cast<uint32_t>(std::min<int64_t>(left, kStopCheckMs)));
    }
    if (state != ConnectState::connected)
    {
        m_socket->close();
        m_notConnected.report(m_name, std::to_string(m_port));
        return false;
    }
    m_socket->setNoDelay(true);
    return true;
}

bool TcpTransport::send(uint64_t length, const MessageFill& fill, bool, uint32_t deadlineMs)
{
    if (!m_socket->isConnected() && !connect())
        return false;
    if (length > SharedMemoryChannel::kMaxPayload)
    {
        m_requestTooLarge.report(m_name, std::to_string(length));
        return false;
    }
    // The request is made straight after the frame's length, in a buffer kept for the next.
    const size_t size = static_cast<size_t>(length) + 4;
    uint8_t* frame = m_sendBuffer.reserve(size);
    const auto announced = static_cast<uint32_t>(length);
    memcpy(frame, &announced, 4);
    if (!fill({frame + 4, static_cast<size_t>(length)}))
        return false;
    // A peer that stops reading fails the send as a shared-memory peer would; one that reads
    // too slowly to keep up with any camera fails it once the whole took longer than allowed.
    const auto start = Clock::now();
    const auto allowed = std::chrono::milliseconds(deadlineMs)
        + std::chrono::milliseconds(length * 1000 / ExternalProcess::kSlowestSendBytesPerSecond);
    auto lastProgress = start;
    const char* failure = nullptr;
    for (size_t sent = 0; sent < size && !failure;)
    {
        const int64_t result = m_socket->sendWithin(frame + sent, size - sent, kStopCheckMs);
        const auto now = Clock::now();
        if (result > 0)
        {
            sent += static_cast<size_t>(result);
            lastProgress = now;
        }
        if (result < 0)
            failure = "send failed";
        else if (stopped())
            failure = "processing stops";
        else if (sent < size && now - lastProgress >= std::chrono::milliseconds(SharedMemoryChannel::kSendTimeoutMs))
            failure = "the peer stopped reading";
        else if (sent < size && now - start >= allowed)
            failure = "the peer reads too slowly";
    }
    if (failure)
    {
        // A partial frame would leave the peer out of step: start over with a new connection.
        m_sendCutOff.report(m_name, std::to_string(m_port) + " (" + failure + ")");
        m_socket->close();
        return false;
    }
    return true;
}

bool TcpTransport::receiveExactly(uint8_t* buffer, size_t size, Clock::time_point deadline)
{
    size_t received = 0;
    while (received < size)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || stopped())
            return false;
        // Asked for before each receive: a peer that writes a frame in two pieces would
        // otherwise wait for the delayed acknowledgement of the first.
        m_socket->setQuickAck();
        const int64_t result = m_socket->recvWithin(buffer + received, std::min(size - received, kTcpChunk),
            static_cast<uint32_t>(std::min<int64_t>(left, kStopCheckMs)));
        if (result < 0)
            return false;
        received += static_cast<size_t>(result);
    }
    return true;
}

ExternalProcessReply TcpTransport::receive(uint32_t timeoutMs)
{
    Timer timer("waitForOutputTCP");
    if (!m_socket->isConnected())
    {
        m_connectionLost.report(m_name);
        return {};
    }
    timer.lap("mutex lock");
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t header[4];
    if (!receiveExactly(header, sizeof header, deadline))
    {
        // Closing the connection keeps a late reply from being read as the next one.
        m_noHeader.report(m_name);
        m_socket->close();
        return {};
    }
    timer.lap("receive header");
    uint32_t length = 0;
    memcpy(&length, header, 4);
    if (length > SharedMemoryChannel::kMaxPayload)
    {
        m_replyTooLarge.report(m_name, std::to_string(length));
        m_socket->close();
        return {};
    }
    uint8_t* reply = m_receiveBuffer.reserve(length);
    if (!receiveExactly(reply, length, deadline))
    {
        m_readError.report(m_name);
        m_socket->close();
        return {};
    }
    timer.lap("receive message");
    return {reply, length, true};
}

void TcpTransport::abandon(UnreadReply)
{
    // Whatever was under way leaves the peer out of step: it gets a new connection.
    m_socket->close();
}

} // namespace vyai
