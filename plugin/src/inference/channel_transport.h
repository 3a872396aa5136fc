#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "inference/processor_transport.h"
#include "inference/repeated_warning.h"
#include "inference/shared_memory_channel.h"

namespace vyai {

class ExternalChild;

/** What a child attaches both channels by: its first two arguments, and the events it inherits. */
struct ChannelAttachment
{
    std::string inputDescriptor;
    std::string outputDescriptor;
    std::array<int, 4> events{};
};

/**
 * The transport to a spawned child: requests on the input channel, replies on the output
 * channel. A reply that timed out is taken and dropped before the next request, so it is never
 * read as that one's answer.
 */
class ChannelTransport final: public ProcessorTransport
{
public:
    /**
     * Both channels, their waits ended by `stop`, or none when they could not be made (logged).
     * Every wait ends at once when `child` ends. `name` is the processor's, for grouped warnings.
     */
    static std::unique_ptr<ChannelTransport> create(std::string name, const ExternalChild& child,
        const std::atomic<bool>& stop);

    /** None when a descriptor could not be written (logged). */
    std::optional<ChannelAttachment> attachment() const;
    void sendExitRequest() { m_input->sendExitRequest(); }

    bool announced() const override { return m_announced.load(); }
    bool takeReadyNotice() override;
    bool send(uint64_t length, const MessageFill& fill, bool replyExpected, uint32_t deadlineMs) override;
    ExternalProcessReply receive(uint32_t timeoutMs) override;
    int release() override { return m_output->sendAcknowledge(); }
    void abandon(UnreadReply reply) override;

private:
    explicit ChannelTransport(std::string name): m_name(std::move(name)) {}

    /** Out of step after a late acknowledgement: in step again once it has come. */
    bool resumeAfterLateAcknowledgement();
    bool drainOwedReplies();

    std::unique_ptr<SharedMemoryChannel> m_input;
    std::unique_ptr<SharedMemoryChannel> m_output;
    const std::string m_name;
    std::atomic<bool> m_announced{false}; //< the child's ready notice has come

    // Per-frame failures of the exchange holder, grouped as the refusals are.
    RepeatedWarning m_replyStillOwed{"Warning! External process has not answered an earlier request yet; request skipped.\n",
        false, "processor"};
    RepeatedWarning m_stoppedAnswering{"Warning! External process stopped answering; request skipped.\n", false, "processor"};
    RepeatedWarning m_notSent{"Warning! Could not send input message: %s\n", false, "processor"};

    // The exchange holder's.
    int m_repliesOwed = 0; //< requests the child took whose replies were not read
    bool m_broken = false; //< the child stopped answering the input channel: out of step
    bool m_brokenRequestAwaitsReply = false; //< the request that broke the step expected a reply
};

} // namespace vyai
