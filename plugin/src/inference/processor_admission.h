#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vyai {

/** Who asks for a turn: a camera's frame. An empty id: a caller without frames. */
struct ExchangeCaller
{
    std::string_view id; //< the camera's device id
    int64_t timestampUs = 0; //< the frame's
};

/**
 * Who takes a processor's one exchange, and who waits for it.
 *
 * A caller that finds the exchange taken waits only while the processor's recent exchange
 * times say its turn comes within two of its camera's frame periods (the interval between that
 * camera's frames here; the deadline while none is known) and never past them: by then the
 * camera's next frames are here and may take the turn instead. A processor faster than its
 * frames lets every caller wait the few ms it needs, however many cameras share it; one slower
 * than its frames holds the worker in the exchange and at most one more for two frame periods
 * before its end, and a stuck one nobody beyond its first two frame periods. What counts is
 * time, not callers: a count that spares the pool from a slow processor turns a fast shared
 * one's frames away.
 *
 * Once an exchange fails, callers that find the exchange taken go on at once until one
 * exchange (the probe) succeeds. A stop turns every caller away and ends every wait.
 */
class ProcessorAdmission
{
public:
    enum class Verdict
    {
        taken,
        stopping,
        failedMeanwhile, //< the exchange is taken and the last one failed
        busy, //< the turn would come past the caller's wait
        busyPastWait, //< waited, and the turn did not come
    };

    struct Answer
    {
        Verdict verdict = Verdict::taken;
        std::chrono::milliseconds turn{0}; //< busy: when the turn was expected
    };

    /** Takes the exchange for the caller, waiting for it as said above, at most `deadlineMs`. */
    Answer admit(uint32_t deadlineMs, const ExchangeCaller& caller);
    /** Takes the exchange only when it is free. */
    bool tryTake();
    /** Frees the exchange; `failed` or not, as the processor's record. A success's time counts as a turn's. */
    void end(bool failed);
    /** Frees the exchange, the processor's record unchanged. */
    void release();

    void stop();
    void resume();
    bool stopped() const { return m_stopped.load(); }
    /** Read by waits anywhere (the channels' included): set once a stop turns callers away. */
    const std::atomic<bool>& stopFlag() const { return m_stopped; }

private:
    using Clock = std::chrono::steady_clock;

    struct CallerFrames
    {
        int64_t lastUs = 0;
        int64_t periodUs = 0; //< 0: not known yet
    };

    /** The longest the caller may wait: two frame periods once its period is known, never past the deadline. */
    Clock::duration longestWait(uint32_t deadlineMs, const ExchangeCaller& caller);
    /** When the exchange is expected to come to a caller arriving now. */
    Clock::duration expectedTurn(Clock::time_point now) const;
    void take(Clock::time_point now);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_taken = false;
    int m_waiting = 0;
    bool m_failing = false; //< the last exchange failed
    Clock::time_point m_takenAt;
    Clock::duration m_usualTurn{0}; //< a smoothed exchange time; 0 before the first success
    std::map<std::string, CallerFrames, std::less<>> m_callers;
    std::atomic<bool> m_stopped{false}; //< written under m_mutex
};

} // namespace vyai
