#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <QProcessEnvironment>
#include <QStringList>

#include "inference/processor_queue.h"
#include "inference/processor_transport.h"
#include "inference/repeated_warning.h"
#include "inference/shared_memory_channel.h"

namespace vyai {

class ExternalChild;

/** What became of a request: handed over, turned away (warned about), or failed. */
enum class SendOutcome
{
    sent,
    turnedAway,
    failed,
};

/** What a frame's work with the processor is told, exactly once. */
enum class ProcessorTurn
{
    taken, //< its turn came: exchange now, on the processor's own thread
    skipped, //< the processor is failing: the frame goes on without it, at once
    tooLate, //< its turn would come, or came, past the frame's wait: the frame is dropped
    stopping, //< processing stops: the frame is dropped
};

using ProcessorJob = std::function<void(ProcessorTurn)>;

/** True when a frame told `turn` is dropped rather than going on without its processor. */
inline bool dropsTheFrame(ProcessorTurn turn)
{
    return turn == ProcessorTurn::tooLate || turn == ProcessorTurn::stopping;
}

class ExternalProcess
{
public:
    static constexpr uint32_t kDefaultDeadlineMs = 1000;
    static constexpr int32_t kStopCheckMs = SharedMemoryChannel::kInterruptCheckMs;
    /** A TCP send slower than this (after the deadline) cannot keep up with any camera. */
    static constexpr uint64_t kSlowestSendBytesPerSecond = 8u << 20;

    /** Ends the exchange under way and sheds the queued frames before anything goes. */
    ~ExternalProcess();
    ExternalProcess(const ExternalProcess&) = delete;
    ExternalProcess& operator=(const ExternalProcess&) = delete;

    /**
     * Runs `job` with the frame's turn on the processor's own thread, when the turn comes within
     * two of the caller's frame periods and `deadlineMs`; a job turned away or shed is told so on
     * the thread that did it, at once, and so is every job once the child has exited. Never
     * blocks. The refusals are warned about here.
     */
    void submit(const ExchangeCaller& caller, uint32_t deadlineMs, ProcessorJob job);

    /**
     * `deadlineMs` bounds a TCP send with the request's size. replyExpected false: the exchange
     * ends here.
     */
    SendOutcome sendMessage(std::span<const uint8_t> request, bool replyExpected = true,
        uint32_t deadlineMs = kDefaultDeadlineMs);
    /**
     * As above, the request's `length` bytes written by `fill` straight into the channel's
     * segment or the send buffer; `fill` runs only once the exchange is taken.
     */
    SendOutcome sendMessage(uint64_t length, const MessageFill& fill, bool replyExpected = true,
        uint32_t deadlineMs = kDefaultDeadlineMs);
    ExternalProcessReply waitForOutput(uint32_t timeoutMs);
    /** Releases the reply (0 on success, or the acknowledgement's channel code); 0 when none is held. */
    int finishResponse();
    /** Ends this thread's exchange, if it holds one, as failed and its reply unread. */
    void abandonExchange();

    /**
     * Turns every caller away from now on, sheds the queued frames and ends the exchange under
     * way within kStopCheckMs; resumeExchanges lets callers in again.
     */
    void stopExchanges();
    void resumeExchanges();
    /** Waits until no frame is queued and the processor's thread runs none. */
    void waitIdle() { m_queue.waitIdle(); }
    bool idle() const { return m_queue.idle(); }
    /** Asks the child to exit without waiting: several processes end side by side, then awaitExit waits for each. */
    void requestExit();
    /** Asks the child to exit and waits until it has ended, and how is logged (the destructor does too). */
    void awaitExit();

    /**
     * True once the child has announced itself (TCP: always). Looks without waiting, and
     * only while no exchange is under way (false then, unless already known).
     */
    bool isReady();

    /**
     * True while the processor is yet to answer once, within its first frame's deadline, and
     * its child runs: an exchange unanswered then is no failure of it, and its frame is not to
     * go on without it.
     */
    bool starting() const;

    /** The child's process id while it runs, else 0. */
    int64_t childProcessId() const;

    /** Requests turned away without an exchange: processor busy, failing, stopped, not ready or exited. */
    uint64_t refusedRequests() const;

    /** The texts of the warnings that say what became of a request turned away, for tests that count them. */
    static std::vector<std::string> refusalTexts();

    /** For tests: a TCP buffer (reply or request) larger than this fails to allocate, as under a memory limit. */
    static void setReplyAllocationLimit(uint64_t bytes);

private:
    class HeldExchange;

    explicit ExternalProcess(std::string name);
    friend std::unique_ptr<ExternalProcess> makeExternalProcess(const std::string&,
        const std::string&, const QStringList&, const QProcessEnvironment&, const std::string&);
    friend std::unique_ptr<ExternalProcess> makeExternalProcessTcp(uint32_t, const std::string&);

    /** Takes the exchange for this thread; false (warned) when the request is turned away. */
    bool admit();
    bool tryTakeExchange();
    /** `failed`: frames that find the processor busy go on at once until an exchange succeeds. */
    void endExchange(bool failed);
    /** Lets the next caller in, the processor's record of failure unchanged. */
    void freeExchange();
    bool holdsExchange() const { return m_exchangeOwner.load() == std::this_thread::get_id(); }
    /** False once a spawned child has exited: nothing would answer. */
    bool peerMayAnswer() const;
    /** What `answer` tells a frame's job, the refusals warned about. */
    ProcessorTurn turnOf(const ProcessorQueue::Answer& answer);

    const std::string m_name; //< the declared name (else the program, or the port), for the log
    // Set once a stop turns callers away; read by every wait, the transports' included.
    std::atomic<bool> m_stopped{false};

    RepeatedWarning m_busy;
    RepeatedWarning m_busyPastWait;
    RepeatedWarning m_failedMeanwhile;
    RepeatedWarning m_exited;
    RepeatedWarning m_stopping;
    RepeatedWarning m_notReady;
    RepeatedWarning m_taken;

    // Taken from a request to the release of its reply; the field below is the holder's.
    std::atomic<std::thread::id> m_exchangeOwner{};
    UnreadReply m_unread = UnreadReply::none;

    std::unique_ptr<ProcessorTransport> m_transport;
    // The child is asked to exit, and awaited, before the transport it is asked over goes.
    std::unique_ptr<ExternalChild> m_child; //< none for the TCP variant
    // Last: its thread's jobs use everything above.
    ProcessorQueue m_queue{"vyai-processor"};
};

/**
 * The spawned variant, or none when the child did not start (the reason is logged). `name` is
 * the processor's declared name, which the log calls it by; empty: the command.
 */
std::unique_ptr<ExternalProcess> makeExternalProcess(const std::string& command,
    const std::string& logFilePath, const QStringList& arguments, const QProcessEnvironment& environment,
    const std::string& name = {});

/** The TCP variant; it connects at the first request. An empty `name` calls it by its port. */
std::unique_ptr<ExternalProcess> makeExternalProcessTcp(uint32_t port, const std::string& name = {});

} // namespace vyai
