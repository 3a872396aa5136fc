/*
 * Connects the plug-in to one external processor, either a spawned child over shared-memory
 * channels or a peer at a TCP port. Only one thread at a time holds the exchange with it. submit
 * first gets a caller its turn through the queue. sendMessage then takes the exchange,
 * waitForOutput reads the reply, and finishResponse acknowledges it and frees the exchange. Each
 * ending tells the queue whether the exchange was answered. Every refusal goes through its own
 * grouped warning, and refusedRequests sums their totals.
 */
#include "inference/external_process.h"

#include <optional>

#include "foundations/log.h"
#include "inference/channel_transport.h"
#include "inference/external_child.h"
#include "inference/tcp_transport.h"

namespace vyai {

namespace {

// What becomes of a request turned away: a frame whose turn would come too late is dropped, any
// other goes on without the processor.
constexpr const char* kBusy = "Warning! External process is busy past this frame's turn (next turn in %s ms); "
                              "frame dropped.\n";
constexpr const char* kBusyPastWait = "Warning! External process stayed busy for the frame's whole wait; frame dropped.\n";
constexpr const char* kFailedMeanwhile = "Warning! External process failed a request meanwhile; request skipped.\n";
constexpr const char* kExited = "Warning! External process has exited; request skipped.\n";
constexpr const char* kStopping = "Warning! Processing stops; request to external process skipped.\n";
constexpr const char* kNotReady = "Warning! External process not ready yet\n";
constexpr const char* kTaken = "Warning! External process is busy with another request; request skipped.\n";

} // namespace

std::unique_ptr<ExternalProcess> makeExternalProcess(const std::string& command,
    const std::string& logFilePath, const QStringList& arguments,
    const QProcessEnvironment& environment, const std::string& name)
{
    // Without a name, the log calls the processor by its command.
    std::unique_ptr<ExternalProcess> process(new ExternalProcess(name.empty() ? command : name));
    auto child = std::make_unique<ExternalChild>();
    std::unique_ptr<ChannelTransport> channels =
        ChannelTransport::create(process->m_name, *child, process->m_stopped);
    if (!channels)
        return nullptr;
    const std::optional<ChannelAttachment> attachment = channels->attachment();
    if (!attachment)
        return nullptr;
    // The child gets the two channel descriptors as its first two arguments, ahead of the caller's
    // own, and inherits the four events.
    ExternalChild::Launch launch{command, process->m_name,
        QStringList{QString::fromStdString(attachment->inputDescriptor),
            QString::fromStdString(attachment->outputDescriptor)}
            + arguments,
        logFilePath, environment, attachment->events};
    // Moving the unique_ptr leaves the transport where it is, so the exit callback's reference
    // stays valid once the process owns it.
    ChannelTransport& exitChannel = *channels;
    process->m_transport = std::move(channels);
    process->m_child = std::move(child);
    if (!process->m_child->start(std::move(launch), [&exitChannel] { exitChannel.sendExitRequest(); }))
        return nullptr;
    return process;
}

std::unique_ptr<ExternalProcess> makeExternalProcessTcp(uint32_t port, const std::string& name)
{
    std::unique_ptr<ExternalProcess> process(new ExternalProcess(name.empty() ? "at port " + std::to_string(port) : name));
    // No child is kept here, so peerMayAnswer is always true and requestExit and awaitExit do
    // nothing.
    process->m_transport = std::make_unique<TcpTransport>(port, process->m_name, process->m_stopped);
    return process;
}

ExternalProcess::ExternalProcess(std::string name):
    m_name(std::move(name)),
    m_busy(kBusy, false, "processor"),
    m_busyPastWait(kBusyPastWait, false, "processor"),
    m_failedMeanwhile(kFailedMeanwhile, false, "processor"),
    m_exited(kExited, false, "processor"),
    m_stopping(kStopping, false, "processor"),
    m_notReady(kNotReady, false, "processor"),
    m_taken(kTaken, false, "processor")
{
}

ExternalProcess::~ExternalProcess()
{
    // The queue's thread may be in an exchange with a peer that never answers.
    stopExchanges();
}

// These are the texts the warnings are built from, in the order refusedRequests sums them.
std::vector<std::string> ExternalProcess::refusalTexts()
{
    return {kBusy, kBusyPastWait, kFailedMeanwhile, kExited, kStopping, kNotReady, kTaken};
}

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

void ExternalProcess::submit(const ExchangeCaller& caller, uint32_t deadlineMs, ProcessorJob job)
{
    // The queue's verdict is turned into a ProcessorTurn, with its warning reported, before the
    // job sees it.
    ProcessorQueue::Job told = [this, job = std::move(job)](const ProcessorQueue::Answer& answer) {
        job(turnOf(answer));
    };
    // A processor that has exited answers nobody until the plug-in is loaded again.
    if (!peerMayAnswer())
        ProcessorQueue::turnAway(told, {ProcessorQueue::Verdict::peerGone});
    else
        m_queue.submit(deadlineMs, caller, std::move(told));
}

// Only the turn verdict gives the caller the exchange. Both busy verdicts mean the frame is
// dropped, and busy also reports the time left until the next turn.
ProcessorTurn ExternalProcess::turnOf(const ProcessorQueue::Answer& answer)
{
    switch (answer.verdict)
    {
        case ProcessorQueue::Verdict::turn: return ProcessorTurn::taken;
        case ProcessorQueue::Verdict::stopping: m_stopping.report(m_name); return ProcessorTurn::stopping;
        case ProcessorQueue::Verdict::failedMeanwhile: m_failedMeanwhile.report(m_name); return ProcessorTurn::skipped;
        case ProcessorQueue::Verdict::busy:
            m_busy.report(m_name, std::to_string(answer.turn.count()));
            return ProcessorTurn::tooLate;
        case ProcessorQueue::Verdict::busyPastWait: m_busyPastWait.report(m_name); return ProcessorTurn::tooLate;
        case ProcessorQueue::Verdict::peerGone: m_exited.report(m_name); return ProcessorTurn::skipped;
    }
    // Reached only for a verdict outside the switch.
    return ProcessorTurn::skipped;
}

SendOutcome ExternalProcess::sendMessage(std::span<const uint8_t> request, bool replyExpected, uint32_t deadlineMs)
{
    return sendMessage(request.size(), copyOf(request), replyExpected, deadlineMs);
}

SendOutcome ExternalProcess::sendMessage(uint64_t length, const MessageFill& fill, bool replyExpected,
    uint32_t deadlineMs)
{
    // admit has already reported why the request was refused.
    if (!admit())
        return SendOutcome::turnedAway;
    if (!m_transport->takeReadyNotice())
    {
        // Not a failure of the processor: it is still loading, and the next frame looks again.
        m_notReady.report(m_name);
        // The exchange is freed without recording anything with the queue, because a loading
        // processor has not failed.
        freeExchange();
        return SendOutcome::turnedAway;
    }
    // If send throws, the guard abandons the exchange, so it is left free and marked as failed.
    HeldExchange held(*this);
    const bool sent = m_transport->send(length, fill, replyExpected, deadlineMs);
    held.keep();
    // A sent request that expects a reply keeps the exchange for waitForOutput. Every other
    // outcome ends it, and it ends as failed when nothing was sent.
    if (sent && replyExpected)
        m_unread = UnreadReply::toCome;
    else
        endExchange(!sent);
    return sent ? SendOutcome::sent : SendOutcome::failed;
}

bool ExternalProcess::admit()
{
    RepeatedWarning* refusal = nullptr;
    // Stopping is checked first, then an exited peer, and only then whether another thread holds
    // the exchange.
    if (m_stopped)
        refusal = &m_stopping;
    else if (!peerMayAnswer())
        refusal = &m_exited;
    else if (tryTakeExchange())
        return true;
    else
        refusal = &m_taken;
    refusal->report(m_name);
    return false;
}

bool ExternalProcess::tryTakeExchange()
{
    // A default thread id means no owner. The compare-exchange sets this thread as owner only when
    // the exchange is free, so exactly one contender wins.
    std::thread::id free;
    return m_exchangeOwner.compare_exchange_strong(free, std::this_thread::get_id());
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
    // A reply keeps the exchange held until finishResponse acknowledges it; no reply ends the
    // exchange as failed.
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
    // The acknowledgement's result is passed to the caller, and the exchange ends as answered.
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
    // The unread state is reset before the owner is cleared, so the next thread to take the
    // exchange starts with none.
    m_unread = UnreadReply::none;
    m_exchangeOwner = std::thread::id{};
    using Exchanged = ProcessorQueue::Exchanged;
    // A failure while the queue counts the processor as starting, and the peer may still answer,
    // is recorded apart from a plain failure.
    m_queue.recordExchange(!failed ? Exchanged::answered : starting() ? Exchanged::unansweredWhileStarting : Exchanged::failed);
}

bool ExternalProcess::starting() const
{
    return peerMayAnswer() && m_queue.starting();
}

void ExternalProcess::freeExchange()
{
    m_exchangeOwner = std::thread::id{};
}

void ExternalProcess::stopExchanges()
{
    m_stopped = true;
    m_queue.stop();
}

void ExternalProcess::resumeExchanges()
{
    m_stopped = false;
    m_queue.resume();
}

// Once announced, no exchange is needed. Otherwise the ready notice is checked only when no thread
// holds the exchange, and false is returned rather than waiting.
bool ExternalProcess::isReady()
{
    if (m_transport->announced())
        return true;
    if (!tryTakeExchange())
        return false;
    const bool ready = m_transport->takeReadyNotice();
    freeExchange();
    return ready;
}

uint64_t ExternalProcess::refusedRequests() const
{
    return m_busy.total() + m_busyPastWait.total() + m_failedMeanwhile.total() + m_exited.total()
        + m_stopping.total() + m_notReady.total() + m_taken.total();
}

} // namespace vyai
