#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vyai {

/** Who asks for a turn: a camera's frame. An empty id: a caller without frames. */
struct ExchangeCaller
{
    std::string_view id; //< the camera's device id
    int64_t timestampUs = 0; //< the frame's
};

/**
 * The place where frames wait for their processor: a queue, and one thread of the processor's
 * own that runs the queued jobs one after another (a processor serves one exchange at a time
 * anyway). A frame waiting for its turn so holds nothing that cameras without a processor need.
 *
 * A job is queued only when the processor's recent job times say its turn comes within two of
 * its camera's frame periods, and never past the deadline; otherwise it is turned away at once.
 * A camera's period is told by its frames' timestamps, or by the intervals at which its frames
 * come when their timestamps do not advance; a camera's first frame, whose period is not known
 * yet, waits at most kFirstFrameWait. What counts is time, not callers: a processor faster than
 * its frames serves every caller however many cameras share it, one slower than its frames
 * sheds what it cannot serve in time, and a stuck one soon has nothing queued. A job still
 * queued when its wait is over is shed, and no more than kMostQueued jobs wait at once.
 *
 * Cameras whose frames come together every period come in the same order each time: turned
 * away by first come, first served, the last comers would get nothing while the first got all
 * they send. So a job that would be turned away takes the place of a queued one whose caller has
 * had more frames queued (by more than kLeadAllowed) and whose turn comes within the newcomer's
 * wait; that one is turned away instead. The processor serves as many jobs as before, and its
 * callers share it alike. A caller new, or back from a pause, counts as having had as many as
 * the least of the others, not as far behind them all.
 *
 * A processor yet to answer once is starting: it fails no frame. Its exchanges that end
 * unanswered turn nobody away, and the first one answered (which may include its connect or
 * its warm-up) does not count as a usual job time. It counts as failing only once it has not
 * answered within the deadline of its first frame.
 *
 * Once an exchange has failed, jobs that find the processor busy are turned away until one
 * exchange (the probe) succeeds, and the jobs queued then are shed. A stop sheds every queued
 * job and turns new ones away until resumed.
 *
 * Every job is run exactly once, with its answer: its turn on the queue's thread, any other
 * answer on the thread that turned it away or shed it (quick there: such a frame goes on
 * without the processor, or is dropped).
 *
 * Threads: any thread submits, stops and resumes; the job under way reports its exchange.
 */
class ProcessorQueue
{
public:
    enum class Verdict
    {
        turn, //< run the exchange now
        stopping,
        failedMeanwhile, //< the processor is busy and its last exchange failed
        busy, //< the turn would come past the caller's wait
        busyPastWait, //< queued, and the turn did not come within the wait
        peerGone, //< told by the caller of turnAway: the processor has exited
    };

    struct Answer
    {
        Verdict verdict = Verdict::turn;
        std::chrono::milliseconds turn{0}; //< busy: when the turn was expected
    };

    using Job = std::function<void(const Answer&)>;

    /** How an exchange ended. */
    enum class Exchanged
    {
        answered, //< or handed over, when no reply is to come
        failed,
        unansweredWhileStarting, //< the processor is yet to answer once: not a failure
    };

    /**
     * The longest a camera's first frame waits, its period not known yet: two frame periods of
     * a camera at 2 frames a second, below which the tracker follows no object. Its next frames
     * tell its period.
     */
    static constexpr std::chrono::milliseconds kFirstFrameWait{1000};

    /**
     * The most jobs queued at once: two (a frame waits at most two of its camera's periods, so
     * a camera has no more frames due meanwhile) for each of 32 cameras sharing the processor.
     * Each holds its frame's copy (some 3 MB at full HD) or its tensors.
     */
    static constexpr size_t kMostQueued = 64;

    /**
     * A caller gives way only to callers more than this many frames behind it: callers about
     * level are served as they come, each given way to would turn another away in its turn.
     */
    static constexpr uint64_t kLeadAllowed = 2;

    /**
     * The queue's thread, named `threadName` (at most 15 characters), starts with the first
     * frame: a processor that serves none has none, and a child is started before it.
     */
    explicit ProcessorQueue(std::string threadName);
    /** Sheds what is queued and joins the thread once the job under way has ended. */
    ~ProcessorQueue();

    ProcessorQueue(const ProcessorQueue&) = delete;
    ProcessorQueue& operator=(const ProcessorQueue&) = delete;

    /** Queues `job` for the caller's frame, or runs it at once turned away; never blocks. */
    void submit(uint32_t deadlineMs, const ExchangeCaller& caller, Job job);
    /** Runs `job` at once on this thread with `answer`, as a job turned away. */
    static void turnAway(const Job& job, const Answer& answer);

    /** The processor's record, from the exchanges: a success's job time counts as a turn's. */
    void recordExchange(Exchanged how);

    /** True while the processor has not answered once, and its first frame's deadline is not over. */
    bool starting() const;

    /** Sheds every queued job (on this thread) and turns new ones away. */
    void stop();
    void resume();

    /** Waits until nothing is queued and no job runs on the queue's thread. */
    void waitIdle();
    bool idle() const;

private:
    using Clock = std::chrono::steady_clock;

    struct CallerFrames
    {
        int64_t lastUs = 0; //< the last frame's timestamp
        int64_t periodUs = 0; //< between timestamps that advanced; 0: not known yet
        Clock::time_point lastCame;
        Clock::duration interval{}; //< between the frames' coming, smoothed; zero: not known yet
        uint64_t queued = 0; //< its jobs queued, less those that gave way; levelled when it comes (back)
    };

    struct Queued
    {
        Job job;
        Clock::time_point waitUntil;
        CallerFrames* caller; //< in m_callers, whose records stay while the queue lives
    };

    void run();
    /** False when the thread could not be started (logged once). Called with the lock held. */
    bool startThread();
    /** Takes the time of a job whose exchange succeeded into the usual one. Called with the lock held. */
    void learnTurn(Clock::duration turn);
    /** Sets `flag`, which turns jobs away from now on, and sheds the queued ones on this thread. */
    void turnAwayFromNow(bool ProcessorQueue::*flag);
    /** The caller's record, told of its frame coming now. Called with the lock held. */
    CallerFrames& callerOf(const ExchangeCaller& caller, Clock::time_point now);
    /**
     * The longest the caller may wait: two frame periods once its period is known, the first
     * frame's wait before, never past the deadline.
     */
    static Clock::duration longestWait(uint32_t deadlineMs, const CallerFrames& frames);
    /** Called with the lock held. */
    bool startingAt(Clock::time_point now) const;
    /** When the turn is expected to come to a job queued now behind `ahead` others. Called with the lock held. */
    Clock::duration expectedTurn(Clock::time_point now, size_t ahead) const;
    /**
     * The queued job that gives way to `frames`' job, which would be turned away: of those whose
     * turn comes within `longest`, the last of a caller that had the most queued, if that is more
     * than kLeadAllowed ahead. Called with the lock held.
     */
    std::optional<size_t> givingWayTo(const CallerFrames& frames, Clock::duration longest, Clock::time_point now) const;
    /** Takes the queued jobs out, all of them or those whose wait is over by `now`. Called with the lock held. */
    std::deque<Queued> takeQueued(std::optional<Clock::time_point> overBy = std::nullopt);
    static void shed(std::deque<Queued>& jobs, const Answer& answer);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; //< a job queued, the queue idle, or the end
    std::deque<Queued> m_queued; //< guarded by m_mutex, and the fields below
    std::deque<Queued> m_failedBehind; //< taken out of the queue by a failed exchange, to be shed by the thread
    bool m_running = false; //< a job runs on the queue's thread
    bool m_exchanging = false; //< that job has its turn: its exchange is under way
    bool m_succeeded = false; //< the exchange of that job succeeded
    bool m_answeredBefore = false; //< the processor had answered before that job
    Clock::time_point m_startedAt;
    bool m_failing = false; //< the last exchange failed
    bool m_answered = false; //< an exchange has been answered
    std::optional<Clock::time_point> m_startingUntil; //< the first frame's deadline, once one came
    bool m_stopped = false;
    bool m_ending = false;
    Clock::duration m_usualTurn{0}; //< a smoothed time of a job whose exchange succeeded; 0 while none is known
    std::map<std::string, CallerFrames, std::less<>> m_callers;
    const std::string m_threadName;
    bool m_threadFailed = false;
    std::thread m_thread; //< started by the first frame; none when it could not be: jobs are turned away then
};

} // namespace vyai
