#include "inference/channel_transport.h"

#include <algorithm>
#include <cstdint>

#include "foundations/log.h"
#include "inference/external_child.h"

namespace vyai {

namespace {

constexpr uint32_t kChannelCapacity = 1024;

} // namespace

std::unique_ptr<ChannelTransport> ChannelTransport::create(std::string name, const ExternalChild& child,
    const std::atomic<bool>& stop)
{
    std::unique_ptr<ChannelTransport> transport(new ChannelTransport(std::move(name)));
    transport->m_input = SharedMemoryChannel::create(kChannelCapacity);
    transport->m_output = SharedMemoryChannel::create(kChannelCapacity);
    if (!transport->m_input || !transport->m_output || child.endedHandle() < 0)
    {
        logError("ERROR: Failed to create IPC channels for external process.\n");
        return nullptr;
    }
    for (SharedMemoryChannel* channel: {transport->m_input.get(), transport->m_output.get()})
    {
        channel->setInterrupt(&stop);
        // A child that crashed, or was killed, answers nothing more: no wait holds the frame meanwhile.
        channel->setPeerEnded(child.endedHandle());
    }
    return transport;
}

std::optional<ChannelAttachment> ChannelTransport::attachment() const
{
    ChannelAttachment attachment{m_input->descriptor(), m_output->descriptor(),
        {m_input->eventHandle(0), m_input->eventHandle(1), m_output->eventHandle(0), m_output->eventHandle(1)}};
    if (attachment.inputDescriptor.empty() || attachment.outputDescriptor.empty())
    {
        logError("ERROR: Failed to serialize IPC channel descriptors for external process.\n");
        return std::nullopt;
    }
    return attachment;
}

bool ChannelTransport::takeReadyNotice()
{
    if (m_input->isReady())
        return true;
    if (m_input->waitForReady(0) != kChannelOk)
        return false;
    logInfo("Received ready signal from external process\n");
    // The child attaches both channels before it announces itself.
    m_input->removeNames();
    m_output->removeNames();
    m_announced = true;
    return true;
}

bool ChannelTransport::drainOwedReplies()
{
    while (m_repliesOwed > 0)
    {
        const uint8_t* payload = nullptr;
        uint32_t length = 0;
        const int32_t result = m_output->receive(&payload, &length, 0);
        if (result == kChannelWaitFailed)
        {
            m_replyStillOwed.report(m_name);
            return false;
        }
        if (result == kChannelOk || result == kChannelUnexpectedStatus)
            m_output->sendAcknowledge();
        --m_repliesOwed;
    }
    return true;
}

bool ChannelTransport::resumeAfterLateAcknowledgement()
{
    // A message the child took late is answered late: its reply is read and dropped first.
    const bool replyFollows = m_brokenRequestAwaitsReply
        && m_input->unacknowledged() == SharedMemoryChannel::Unacknowledged::message;
    if (!m_input->takeLateAcknowledgement())
        return false;
    m_broken = false;
    if (replyFollows)
        ++m_repliesOwed;
    logError("External process acknowledged late and answers again; requests resume.\n");
    return true;
}

bool ChannelTransport::send(uint64_t length, const MessageFill& fill, bool replyExpected, uint32_t)
{
    if (m_broken && !resumeAfterLateAcknowledgement())
    {
        m_stoppedAnswering.report(m_name);
        return false;
    }
    if (!drainOwedReplies())
        return false;
    if (length > SharedMemoryChannel::kMaxPayload)
    {
        m_notSent.report(m_name, std::to_string(kChannelNoControl));
        return false;
    }
    const int32_t result = m_input->send(static_cast<uint32_t>(length), fill);
    if (result != kChannelOk)
    {
        m_notSent.report(m_name, std::to_string(result));
        // An acknowledgement that never came may still arrive and be taken for the next one's.
        if (result == kChannelWaitFailed)
        {
            m_broken = true;
            m_brokenRequestAwaitsReply = replyExpected;
        }
        return false;
    }
    logInfo("External process received message succesfully.\n");
    return true;
}

ExternalProcessReply ChannelTransport::receive(uint32_t timeoutMs)
{
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    const int32_t result =
        m_output->receive(&payload, &length, static_cast<int32_t>(std::min<uint32_t>(timeoutMs, INT32_MAX)));
    if (result == kChannelOk)
    {
        logInfo("Received response from external process with size: %u\n", length);
        return {payload, length, true};
    }
    if (result == kChannelWaitFailed)
        ++m_repliesOwed; // taken, acknowledged and dropped before the next request
    else if (result == kChannelUnexpectedStatus)
        m_output->sendAcknowledge(); // the child waits for it before it writes again
    return {};
}

void ChannelTransport::abandon(UnreadReply reply)
{
    // A reply to a request the child took is read and dropped before the next one.
    if (reply == UnreadReply::held)
        m_output->sendAcknowledge();
    else if (reply == UnreadReply::toCome)
        ++m_repliesOwed;
}

} // namespace vyai
