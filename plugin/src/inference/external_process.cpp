#include "inference/external_process.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <system_error>

#include <QProcess>

#include "foundations/log.h"
#include "foundations/timer.h"

namespace vyai {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kChannelCapacity = 1024;
constexpr int kStartTimeoutMs = 5000;
constexpr auto kConnectTimeout = std::chrono::milliseconds(1000);
constexpr auto kGracefulExitWait = std::chrono::milliseconds(2000);
constexpr auto kTerminateWait = std::chrono::milliseconds(1000);
constexpr auto kKillWait = std::chrono::milliseconds(1000);
constexpr int kWatchPollMs = 20;
// How often a wait for a child's reply checks that the child still runs.
constexpr int32_t kLivenessCheckMs = 50;
// What is kept of a child's output that goes to no log file, for the crash report.
constexpr qsizetype kOutputTail = 64 * 1024;
constexpr size_t kTcpChunk = 1 << 20;

long long wholeMilliseconds(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

/** Signals a program gets for a fault of its own, rather than from another process. */
bool isFaultSignal(int signal)
{
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT
        || signal == SIGTRAP || signal == SIGSYS;
}

void appendTail(QByteArray& tail, const QByteArray& more)
{
    tail += more;
    if (tail.size() > kOutputTail)
        tail.remove(0, tail.size() - kOutputTail);
}

void logStartFailure(QProcess& process)
{
    const std::string text = process.errorString().toStdString();
    switch (process.error())
    {
        case QProcess::FailedToStart:
            logError("ERROR: Failed to start external process (file not found or no permissions): %s\n",
                text.c_str());
            break;
        case QProcess::Crashed:
            logError("ERROR: External process crashed during startup: %s\n", text.c_str());
            break;
        case QProcess::Timedout: logError("ERROR: External process timed out during startup\n"); break;
        case QProcess::ReadError: logError("ERROR: Failed to read from external process\n"); break;
        case QProcess::WriteError: logError("ERROR: Failed to write to external process\n"); break;
        default: logError("ERROR: External process error: %d\n", static_cast<int>(process.error())); break;
    }
    const QByteArray output = process.readAll();
    if (!output.isEmpty())
        logError("External process output:\n%s\n", output.constData());
}

} // namespace

struct ExternalProcess::StartRequest
{
    QString program;
    QStringList arguments;
    QString logFilePath;
    QProcessEnvironment environment;
    int inheritedFds[4];
};

std::unique_ptr<ExternalProcess> makeExternalProcess(const std::string& command,
    const std::string& logFilePath, const QStringList& arguments,
    const QProcessEnvironment& environment)
{
    std::unique_ptr<ExternalProcess> process(new ExternalProcess);
    process->m_name = command;
    process->m_input = SharedMemoryChannel::create(kChannelCapacity);
    process->m_output = SharedMemoryChannel::create(kChannelCapacity);
    if (!process->m_input || !process->m_output)
    {
        logError("ERROR: Failed to create IPC channels for external process.\n");
        return nullptr;
    }
    process->m_input->setInterrupt(&process->m_admission.stopFlag());
    process->m_output->setInterrupt(&process->m_admission.stopFlag());
    const std::string inputDescriptor = process->m_input->descriptor();
    const std::string outputDescriptor = process->m_output->descriptor();
    if (inputDescriptor.empty() || outputDescriptor.empty())
    {
        logError("ERROR: Failed to serialize IPC channel descriptors for external process.\n");
        return nullptr;
    }
    ExternalProcess::StartRequest request{QString::fromStdString(command),
        QStringList{QString::fromStdString(inputDescriptor), QString::fromStdString(outputDescriptor)}
            + arguments,
        QString::fromStdString(logFilePath), environment,
        {process->m_input->eventHandle(0), process->m_input->eventHandle(1),
            process->m_output->eventHandle(0), process->m_output->eventHandle(1)}};

    logInfo("Starting external process at: %s\n", command.c_str());
    if (!logFilePath.empty())
        logInfo("External process log file: %s\n", logFilePath.c_str());

    std::promise<bool> started;
    std::future<bool> startedResult = started.get_future();
    try
    {
        ExternalProcess* self = process.get();
        process->m_watcher = std::thread([self, request, &started] { self->monitorProcess(request, started); });
    }
    catch (const std::system_error& error)
    {
        logError("ERROR: Could not start the watcher of external process: %s\n", error.what());
        return nullptr;
    }
    process->m_started = startedResult.get();
    if (!process->m_started)
        return nullptr; // the destructor joins the watcher, which has already ended
    return process;
}

std::unique_ptr<ExternalProcess> makeExternalProcessTcp(uint32_t port)
{
    std::unique_ptr<ExternalProcess> process(new ExternalProcess);
    process->m_started = true;
    process->m_tcp = true;
    process->m_port = port;
    process->m_name = "at port " + std::to_string(port);
    process->m_socket = vy::network::SocketFactory::createStreamSocket(
        vy::network::ssl::kAcceptAnyCertificate, false, 1);
    return process;
}

void ExternalProcess::monitorProcess(const StartRequest& request, std::promise<bool>& started)
{
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    if (!request.logFilePath.isEmpty())
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(request.logFilePath, QIODevice::Truncate);
    }
    if (!request.environment.isEmpty())
        process.setProcessEnvironment(request.environment);
    // The four events are close-on-exec everywhere else, so no other child gets them.
    const StartRequest* fds = &request;
    process.setChildProcessModifier([fds] {
        for (const int fd: fds->inheritedFds)
            vy::platform::inheritFd(fd);
    });
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartTimeoutMs))
    {
        logStartFailure(process);
        started.set_value(false);
        return;
    }
    m_childPid = process.processId();
    m_running = true;
    started.set_value(true); // the promise is gone after this; the request lives in the thread

    // Output that goes to a file has no channel to read: reading it anyway makes Qt warn
    // on every poll.
    const bool outputToFile = !request.logFilePath.isEmpty();
    QByteArray standardOutput;
    QByteArray standardError;
    const auto keepOutput = [&] {
        if (outputToFile)
            return;
        appendTail(standardOutput, process.readAllStandardOutput());
        appendTail(standardError, process.readAllStandardError());
    };
    std::optional<Clock::time_point> stopRequestedAt;
    EndingSent sent;
    bool reaped = true;
    while (!process.waitForFinished(kWatchPollMs) && process.state() != QProcess::NotRunning)
    {
        // Reading keeps a chatty child from blocking on a full pipe.
        keepOutput();
        if (!m_stopRequested)
            continue;
        if (!stopRequestedAt)
            stopRequestedAt = Clock::now();
        const auto waited = Clock::now() - *stopRequestedAt;
        if (sent.signal == 0 && waited >= kGracefulExitWait)
        {
            logError("External process did not exit gracefully, terminating forcefully.\n");
            process.terminate();
            sent = {SIGTERM, waited};
        }
        else if (sent.signal == SIGTERM && waited >= kGracefulExitWait + kTerminateWait)
        {
            // A child that ignores termination, or is stopped, must not hold the host's shut-down.
            process.kill();
            sent = {SIGKILL, waited};
        }
        else if (sent.signal == SIGKILL && waited >= kGracefulExitWait + kTerminateWait + kKillWait)
        {
            reaped = false;
            break;
        }
    }
    keepOutput();
    m_running = false;
    m_childPid = 0;
    if (!reaped)
    {
        logError("Error! External process %s still runs %lld ms after it was killed; left behind.\n",
            m_name.c_str(), wholeMilliseconds(kKillWait));
        return;
    }
    reportEnd(process, sent, standardOutput, standardError);
}

void ExternalProcess::reportEnd(const QProcess& process, const EndingSent& sent, const QByteArray& standardOutput,
    const QByteArray& standardError) const
{
    // On a crash exit the code is the number of the signal that ended the child, not an exit code.
    const bool bySignal = process.exitStatus() == QProcess::CrashExit;
    const int code = process.exitCode();
    if (!bySignal && code == 0)
    {
        logError("INFO: External process exited normally with code: %d\n", code);
        return;
    }
    if (bySignal && sent.signal != 0 && code == sent.signal)
    {
        logError("External process %s did not exit within %lld ms of the exit request and was %s.\n",
            m_name.c_str(), wholeMilliseconds(sent.after),
            sent.signal == SIGKILL ? "killed" : "terminated");
        return;
    }
    if (!bySignal)
        logError("ERROR: External process crashed! Exit code: %d\n", code);
    else if (isFaultSignal(code))
        logError("ERROR: External process crashed! Signal: %d (%s)\n", code, strsignal(code));
    else
    {
        // Sent by no one here: a stopped child, for one, cannot end by itself.
        logError("ERROR: External process %s was ended by signal %d (%s), which the plug-in did not send.\n",
            m_name.c_str(), code, strsignal(code));
    }
    if (!standardOutput.isEmpty())
        logError("External process stdout_data:\n%s\n", standardOutput.constData());
    if (!standardError.isEmpty())
        logError("External process stderr:\n%s\n", standardError.constData());
}

ExternalProcess::~ExternalProcess()
{
    awaitExit();
    if (m_socket)
    {
        m_socket->shutdown();
        m_socket->close();
    }
}

void ExternalProcess::awaitExit()
{
    if (!m_watcher.joinable())
        return;
    requestExit();
    m_watcher.join();
}

void ExternalProcess::requestExit()
{
    if (!m_watcher.joinable() || m_stopRequested.exchange(true))
        return;
    if (m_running)
    {
        logError("Sending graceful exit signal to external process.\n");
        m_input->sendExitRequest();
    }
    else
        logError("External process already exited gracefully.\n");
}

namespace {

std::atomic<uint64_t> g_replyAllocationLimit{UINT64_MAX};

} // namespace

void ExternalProcess::setReplyAllocationLimit(uint64_t bytes)
{
    g_replyAllocationLimit = bytes;
}

uint8_t* ExternalProcess::ReusedBuffer::reserve(size_t size)
{
    if (size > capacity)
    {
        bytes.reset();
        capacity = 0;
        if (size > g_replyAllocationLimit.load())
            throw std::bad_alloc();
        bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
        capacity = size;
    }
    return bytes.get();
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
    return beginExchange(
        [&] { return m_tcp ? sendOverTcp(length, fill, deadlineMs) : sendOverChannel(length, fill); },
        replyExpected, deadlineMs, caller);
}

SendOutcome ExternalProcess::beginExchange(const std::function<bool()>& send, bool replyExpected, uint32_t deadlineMs,
    const ExchangeCaller& caller)
{
    if (!admit(deadlineMs, caller))
        return SendOutcome::turnedAway;
    m_exchangeOwner = std::this_thread::get_id();
    if (!m_tcp && !checkReady())
    {
        // Not a failure of the processor: it is still loading, and the next frame looks again.
        m_exchangeOwner = std::thread::id{};
        freeExchange();
        return SendOutcome::turnedAway;
    }
    m_replyExpected = replyExpected;
    m_replyPending = false;
    HeldExchange held(*this);
    const bool sent = send();
    held.keep();
    m_replyPending = sent && replyExpected;
    if (!sent || !replyExpected)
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

void ExternalProcess::endExchange(bool failed)
{
    m_replyHeld = false;
    m_exchangeOwner = std::thread::id{};
    m_admission.end(failed);
}

void ExternalProcess::abandonExchange()
{
    if (!holdsExchange())
        return;
    // Whatever was under way leaves the peer out of step: a TCP peer gets a new connection,
    // a child's reply to a request it took is read and dropped before the next one.
    if (m_tcp)
        m_socket->close();
    else if (m_replyHeld)
        m_output->sendAcknowledge();
    else if (m_replyPending)
        ++m_repliesOwed;
    endExchange(true);
}

void ExternalProcess::stopExchanges()
{
    m_admission.stop();
}

void ExternalProcess::resumeExchanges()
{
    m_admission.resume();
}

uint64_t ExternalProcess::refusedRequests() const
{
    return m_busy.total() + m_busyPastDeadline.total() + m_failedMeanwhile.total() + m_exited.total()
        + m_stopping.total() + m_notReady.total();
}

bool ExternalProcess::takeReadyNotice()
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

bool ExternalProcess::checkReady()
{
    if (takeReadyNotice())
        return true;
    m_notReady.report(m_name);
    return false;
}

bool ExternalProcess::isReady()
{
    if (m_tcp || m_announced)
        return true;
    if (!m_admission.tryTake())
        return false;
    const bool ready = takeReadyNotice();
    freeExchange();
    return ready;
}

void ExternalProcess::freeExchange()
{
    m_admission.release();
}

bool ExternalProcess::drainOwedReplies()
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

bool ExternalProcess::resumeAfterLateAcknowledgement()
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

bool ExternalProcess::sendOverChannel(uint64_t length, const MessageFill& fill)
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
            m_brokenRequestAwaitsReply = m_replyExpected;
        }
        return false;
    }
    logInfo("External process received message succesfully.\n");
    return true;
}

bool ExternalProcess::connectTcp()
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

bool ExternalProcess::sendOverTcp(uint64_t length, const MessageFill& fill, uint32_t deadlineMs)
{
    if (!m_socket->isConnected() && !connectTcp())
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
        + std::chrono::milliseconds(length * 1000 / kSlowestSendBytesPerSecond);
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

ExternalProcessReply ExternalProcess::waitForOutput(uint32_t timeoutMs)
{
    if (!holdsExchange())
    {
        logError("Warning! No request of this thread awaits a reply from external process.\n");
        return {};
    }
    m_replyPending = false; // from here on the wait itself owes what does not come
    HeldExchange held(*this);
    ExternalProcessReply reply = m_tcp ? receiveOverTcp(timeoutMs) : receiveOverChannel(timeoutMs);
    held.keep();
    if (reply.ok)
        m_replyHeld = true;
    else
        endExchange(true);
    return reply;
}

ExternalProcessReply ExternalProcess::receiveOverChannel(uint32_t timeoutMs)
{
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    // Waited for in short turns: a child that exited meanwhile is not waited for any longer.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int32_t result = kChannelWaitFailed;
    do
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const auto turn = static_cast<int32_t>(std::clamp<int64_t>(left, 0, kLivenessCheckMs));
        result = m_output->receive(&payload, &length, turn);
    } while (result == kChannelWaitFailed && m_running.load() && !stopped() && Clock::now() < deadline);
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

bool ExternalProcess::receiveExactly(uint8_t* buffer, size_t size, Clock::time_point deadline)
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

ExternalProcessReply ExternalProcess::receiveOverTcp(uint32_t timeoutMs)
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

int ExternalProcess::finishResponse()
{
    if (!holdsExchange())
        return 0; // a reply that was not taken is never acknowledged
    if (!m_replyHeld)
    {
        // The caller gave up before waiting: the reply is still to come.
        if (m_tcp)
            m_socket->close();
        else
            ++m_repliesOwed;
        endExchange(false);
        return 0;
    }
    const int result = m_tcp ? 0 : m_output->sendAcknowledge();
    endExchange(false);
    return result;
}

} // namespace vyai
