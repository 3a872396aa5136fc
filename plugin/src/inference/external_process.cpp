#include "inference/external_process.h"

#include <optional>

#include "foundations/log.h"
#include "inference/channel_transport.h"
#include "inference/external_child.h"
#include "inference/tcp_transport.h"

namespace vyai {

std::unique_ptr<ExternalProcess> makeExternalProcess(const std::string& command,
    const std::string& logFilePath, const QStringList& arguments,
    const QProcessEnvironment& environment)
{
    std::unique_ptr<ExternalProcess> process(new ExternalProcess(command));
    auto child = std::make_unique<ExternalChild>();
    std::unique_ptr<ChannelTransport> channels =
        ChannelTransport::create(command, *child, process->m_admission.stopFlag());
    if (!channels)
        return nullptr;
    const std::optional<ChannelAttachment> attachment = channels->attachment();
    if (!attachment)
        return nullptr;
    ExternalChild::Launch launch{command,
        QStringList{QString::fromStdString(attachment->inputDescriptor),
            QString::fromStdString(attachment->outputDescriptor)}
            + arguments,
        logFilePath, environment, attachment->events};
    ChannelTransport& exitChannel = *channels;
    process->m_transport = std::move(channels);
    process->m_child = std::move(child);
    if (!process->m_child->start(std::move(launch), [&exitChannel] { exitChannel.sendExitRequest(); }))
        return nullptr;
    return process;
}

std::unique_ptr<ExternalProcess> makeExternalProcessTcp(uint32_t port)
{
    std::unique_ptr<ExternalProcess> process(new ExternalProcess("at port " + std::to_string(port)));
    process->m_transport = std::make_unique<TcpTransport>(port, process->m_name, process->m_admission.stopFlag());
    return process;
}

ExternalProcess::ExternalProcess(std::string name): m_name(std::move(name)) {}

ExternalProcess::~ExternalProcess() = default;

void ExternalProcess::requestExit()
{
    if (m_child)
        m_child->requestExit();
}

void ExternalProcess::awaitExit()
{
    if (m_child)
        m_child->awaitExit();
}

int64_t ExternalProcess::childProcessId() const
{
    return m_child ? m_child->processId() : 0;
}

bool ExternalProcess::peerMayAnswer() const
{
    return !m_child || m_child->running();
}

void ExternalProcess::setReplyAllocationLimit(uint64_t bytes)
{
    TcpTransport::setAllocationLimit(bytes);
}

/** Ends the exchange as failed unless kept: an exception on the way leaves it free. */
class ExternalProcess::HeldExchange
{
public:
    explicit HeldExchange(ExternalProcess& process): m_process(process) {}
    ~HeldExchange()
    {
        if (!m_kept)
            m_process.abandonExchange();
    }
    HeldExchange(const HeldExchange&) = delete;
    HeldExchange& operator=(const HeldExchange&) = delete;
    void keep() { m_kept = true; }

private:
    ExternalProcess& m_process;
    bool m_kept = false;
};

SendOutcome ExternalProcess::sendMessage(std::span<const uint8_t> request, bool replyExpected, uint32_t deadlineMs,
    const ExchangeCaller& caller)
{
    return sendMessage(request.size(), copyOf(request), replyExpected, deadlineMs, caller);
}

SendOutcome ExternalProcess::sendMessage(uint64_t length, const MessageFill& fill, bool replyExpected,
    uint32_t deadlineMs, const ExchangeCaller& caller)
{
    if (!admit(deadlineMs, caller))
        return SendOutcome::turnedAway;
    m_exchangeOwner = std::this_thread::get_id();
    if (!m_transport->takeReadyNotice())
    {
        // Not a failure of the processor: it is still loading, and the next frame looks again.
        m_notReady.report(m_name);
        m_exchangeOwner = std::thread::id{};
        freeExchange();
        return SendOutcome::turnedAway;
    }
    HeldExchange held(*this);
    const bool sent = m_transport->send(length, fill, replyExpected, deadlineMs);
    held.keep();
    if (sent && replyExpected)
        m_unread = UnreadReply::toCome;
    else
        endExchange(!sent);
    return sent ? SendOutcome::sent : SendOutcome::failed;
}

bool ExternalProcess::admit(uint32_t deadlineMs, const ExchangeCaller& caller)
{
    RepeatedWarning* refusal = nullptr;
    std::string detail;
    if (stopped())
        refusal = &m_stopping;
    else if (!peerMayAnswer())
        refusal = &m_exited;
    else
    {
        const ProcessorAdmission::Answer answer = m_admission.admit(deadlineMs, caller);
        switch (answer.verdict)
        {
            case ProcessorAdmission::Verdict::taken: return true;
            case ProcessorAdmission::Verdict::stopping: refusal = &m_stopping; break;
            case ProcessorAdmission::Verdict::failedMeanwhile: refusal = &m_failedMeanwhile; break;
            case ProcessorAdmission::Verdict::busy:
                refusal = &m_busy;
                detail = std::to_string(answer.turn.count());
                break;
            case ProcessorAdmission::Verdict::busyPastWait: refusal = &m_busyPastDeadline; break;
        }
    }
    refusal->report(m_name, detail);
    return false;
}

ExternalProcessReply ExternalProcess::waitForOutput(uint32_t timeoutMs)
{
    if (!holdsExchange())
    {
        logError("Warning! No request of this thread awaits a reply from external process.\n");
        return {};
    }
    if (m_unread == UnreadReply::toCome)
        m_unread = UnreadReply::none; // from here on the wait itself owes what does not come
    HeldExchange held(*this);
    ExternalProcessReply reply = m_transport->receive(timeoutMs);
    held.keep();
    if (reply.ok)
        m_unread = UnreadReply::held;
    else
        endExchange(true);
    return reply;
}

int ExternalProcess::finishResponse()
{
    if (!holdsExchange())
        return 0; // a reply that was not taken is never acknowledged
    if (m_unread != UnreadReply::held)
    {
        // The caller gave up before waiting: the reply is still to come.
        m_transport->abandon(UnreadReply::toCome);
        endExchange(false);
        return 0;
    }
    const int result = m_transport->release();
    endExchange(false);
    return result;
}

void ExternalProcess::abandonExchange()
{
    if (!holdsExchange())
        return;
    // Whatever was under way leaves the peer out of step.
    m_transport->abandon(m_unread);
    endExchange(true);
}

void ExternalProcess::endExchange(bool failed)
{
    m_unread = UnreadReply::none;
    m_exchangeOwner = std::thread::id{};
    m_admission.end(failed);
}

void ExternalProcess::freeExchange()
{
    m_admission.release();
}

void ExternalProcess::stopExchanges()
{
    m_admission.stop();
}

void ExternalProcess::resumeExchanges()
{
    m_admission.resume();
}

bool ExternalProcess::isReady()
{
    if (m_transport->announced())
        return true;
    if (!m_admission.tryTake())
        return false;
    const bool ready = m_transport->takeReadyNotice();
    freeExchange();
    return ready;
}

uint64_t ExternalProcess::refusedRequests() const
{
    return m_busy.total() + m_busyPastDeadline.total() + m_failedMeanwhile.total() + m_exited.total()
        + m_stopping.total() + m_notReady.total();
}

} // namespace vyai
