#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include <QProcessEnvironment>
#include <QStringList>

#include "inference/processor_admission.h"
#include "inference/processor_transport.h"
#include "inference/repeated_warning.h"
#include "inference/shared_memory_channel.h"

namespace vyai {

class ExternalChild;

/** What became of a request: handed over, turned away at admission (warned about there), or failed. */
enum class SendOutcome
{
    sent,
    turnedAway,
    failed,
};

/**
 * The link to one external processor: a child over two shared-memory channels, or a program
 * listening on a local TCP port (frames: u32 little-endian length, payload).
 *
 * One exchange at a time: sendMessage takes the exchange and, when a reply is expected, keeps
 * it for the calling thread until waitForOutput fails or finishResponse releases the reply, so
 * concurrent callers never see each other's replies. A reply that timed out is never taken as
 * a later request's answer: the child's is drained before the next request, the TCP connection
 * is closed. The exchange ends on every path, an exception included (as a failure).
 *
 * Callers wait their turn as long as what the processor has shown says it comes within their
 * frame period (ProcessorAdmission), and no caller waits for a child that has exited. A stop
 * (stopExchanges) ends every wait and every connect, send or reply under way within
 * kStopCheckMs. Each refusal and each per-frame failure is counted and warned about at most
 * once a second.
 */
class ExternalProcess
{
public:
    static constexpr uint32_t kDefaultDeadlineMs = 1000;
    static constexpr int32_t kStopCheckMs = SharedMemoryChannel::kInterruptCheckMs;
    /** A TCP send slower than this (after the deadline) cannot keep up with any camera. */
    static constexpr uint64_t kSlowestSendBytesPerSecond = 8u << 20;

    ~ExternalProcess();
    ExternalProcess(const ExternalProcess&) = delete;
    ExternalProcess& operator=(const ExternalProcess&) = delete;

    /**
     * `deadlineMs` bounds the wait for the exchange and, with the request's size, a TCP send;
     * the `caller`'s frame period bounds the wait for the exchange too.
     * replyExpected false: the exchange ends here.
     */
    SendOutcome sendMessage(std::span<const uint8_t> request, bool replyExpected = true,
        uint32_t deadlineMs = kDefaultDeadlineMs, const ExchangeCaller& caller = {});
    /**
     * As above, the request's `length` bytes written by `fill` straight into the channel's
     * segment or the send buffer; `fill` runs only once the exchange is taken.
     */
    SendOutcome sendMessage(uint64_t length, const MessageFill& fill, bool replyExpected = true,
        uint32_t deadlineMs = kDefaultDeadlineMs, const ExchangeCaller& caller = {});
    ExternalProcessReply waitForOutput(uint32_t timeoutMs);
    /** Releases the reply (0 on success, or the acknowledgement's channel code); 0 when none is held. */
    int finishResponse();
    /** Ends this thread's exchange, if it holds one, as failed and its reply unread. */
    void abandonExchange();

    /**
     * Turns every caller away from now on, wakes the waiting ones and ends the exchange under
     * way within kStopCheckMs; resumeExchanges lets callers in again.
     */
    void stopExchanges();
    void resumeExchanges();
    /** Asks the child to exit without waiting: several processes end side by side, then awaitExit waits for each. */
    void requestExit();
    /** Asks the child to exit and waits until it has ended, and how is logged (the destructor does too). */
    void awaitExit();

    /**
     * True once the child has announced itself (TCP: always). Looks without waiting, and
     * only while no exchange is under way (false then, unless already known).
     */
    bool isReady();

    /** The child's process id while it runs, else 0. */
    int64_t childProcessId() const;

    /** Requests turned away without an exchange: processor busy, failing, stopped, not ready or exited. */
    uint64_t refusedRequests() const;

    /** For tests: a TCP buffer (reply or request) larger than this fails to allocate, as under a memory limit. */
    static void setReplyAllocationLimit(uint64_t bytes);

private:
    class HeldExchange;

    explicit ExternalProcess(std::string name);
    friend std::unique_ptr<ExternalProcess> makeExternalProcess(const std::string&,
        const std::string&, const QStringList&, const QProcessEnvironment&);
    friend std::unique_ptr<ExternalProcess> makeExternalProcessTcp(uint32_t);

    /** Takes the exchange, waiting for it as ProcessorAdmission says; false (warned) when the request is turned away. */
    bool admit(uint32_t deadlineMs, const ExchangeCaller& caller);
    /** `failed`: callers go on at once until an exchange succeeds. */
    void endExchange(bool failed);
    /** Lets the next caller in, the processor's record of failure unchanged. */
    void freeExchange();
    bool holdsExchange() const { return m_exchangeOwner.load() == std::this_thread::get_id(); }
    /** False once a spawned child has exited: nothing would answer. */
    bool peerMayAnswer() const;
    bool stopped() const { return m_admission.stopped(); }

    const std::string m_name; //< the port or the program, for grouped warnings

    ProcessorAdmission m_admission;
    RepeatedWarning m_busy{"Warning! External process is busy past this frame's turn (next turn in %s ms); "
                           "request skipped.\n",
        false, "processor"};
    RepeatedWarning m_busyPastDeadline{"Warning! External process stayed busy for the whole wait; request skipped.\n",
        false, "processor"};
    RepeatedWarning m_failedMeanwhile{"Warning! External process failed a request meanwhile; request skipped.\n",
        false, "processor"};
    RepeatedWarning m_exited{"Warning! External process has exited; request skipped.\n", false, "processor"};
    RepeatedWarning m_stopping{"Warning! Processing stops; request to external process skipped.\n", false, "processor"};
    RepeatedWarning m_notReady{"Warning! External process not ready yet\n", false, "processor"};

    // Taken from a request to the release of its reply; the field below is the holder's.
    std::atomic<std::thread::id> m_exchangeOwner{};
    UnreadReply m_unread = UnreadReply::none;

    std::unique_ptr<ProcessorTransport> m_transport;
    // Last: the child is asked to exit, and awaited, before the transport it is asked over goes.
    std::unique_ptr<ExternalChild> m_child; //< none for the TCP variant
};

/** The spawned variant, or none when the child did not start (the reason is logged). */
std::unique_ptr<ExternalProcess> makeExternalProcess(const std::string& command,
    const std::string& logFilePath, const QStringList& arguments, const QProcessEnvironment& environment);

/** The TCP variant; it connects at the first request. */
std::unique_ptr<ExternalProcess> makeExternalProcessTcp(uint32_t port);

} // namespace vyai
