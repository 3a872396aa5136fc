#include "inference/processor_admission.h"

#include <algorithm>

namespace vyai {

namespace {

// Of a new exchange time in the usual one: recent enough to follow a processor slowing down,
// smooth enough that one late exchange does not turn a whole round of cameras away.
constexpr int kUsualTurnWeight = 4;
// The frame periods a caller may wait: one for the cameras whose frames arrive together, one more
// for a loaded machine's hand-overs. A processor slower than that cannot keep up with the camera.
constexpr int kPeriodsWaited = 2;

} // namespace

ProcessorAdmission::Answer ProcessorAdmission::admit(uint32_t deadlineMs, const ExchangeCaller& caller)
{
    std::unique_lock lock(m_mutex);
    const Clock::duration longest = longestWait(deadlineMs, caller);
    if (m_stopped)
        return {Verdict::stopping};
    const auto now = Clock::now();
    if (!m_taken)
    {
        take(now);
        return {};
    }
    // A peer that just failed one request would most likely fail this one after a deadline too.
    if (m_failing)
        return {Verdict::failedMeanwhile};
    const Clock::duration turn = expectedTurn(now);
    if (turn > longest)
        return {Verdict::busy, std::chrono::ceil<std::chrono::milliseconds>(turn)};
    ++m_waiting;
    const bool free = m_changed.wait_until(lock, now + longest, [&] { return !m_taken || m_failing || m_stopped; });
    --m_waiting;
    if (m_stopped)
        return {Verdict::stopping};
    if (m_failing)
        return {Verdict::failedMeanwhile};
    if (!free)
        return {Verdict::busyPastWait};
    take(Clock::now());
    return {};
}

ProcessorAdmission::Clock::duration ProcessorAdmission::longestWait(uint32_t deadlineMs, const ExchangeCaller& caller)
{
    const Clock::duration deadline = std::chrono::milliseconds(deadlineMs);
    if (caller.id.empty())
        return deadline;
    auto frames = m_callers.find(caller.id);
    if (frames == m_callers.end())
    {
        m_callers.emplace(std::string(caller.id), CallerFrames{caller.timestampUs});
        return deadline;
    }
    // Two stages of one frame share its timestamp; a camera that starts again starts it anew.
    if (caller.timestampUs > frames->second.lastUs)
        frames->second.periodUs = caller.timestampUs - frames->second.lastUs;
    frames->second.lastUs = caller.timestampUs;
    if (frames->second.periodUs == 0)
        return deadline;
    return std::min(deadline, Clock::duration(std::chrono::microseconds(kPeriodsWaited * frames->second.periodUs)));
}

ProcessorAdmission::Clock::duration ProcessorAdmission::expectedTurn(Clock::time_point now) const
{
    const Clock::duration elapsed = now - m_takenAt;
    // An exchange past its usual time is taken to last as long again: a stuck processor soon
    // has nobody waiting. Before the first success the exchange under way is all there is.
    const Clock::duration remaining = m_usualTurn > elapsed ? m_usualTurn - elapsed : elapsed;
    return remaining + m_waiting * m_usualTurn;
}

void ProcessorAdmission::take(Clock::time_point now)
{
    m_taken = true;
    m_takenAt = now;
}

bool ProcessorAdmission::tryTake()
{
    std::lock_guard lock(m_mutex);
    if (m_taken)
        return false;
    take(Clock::now());
    return true;
}

void ProcessorAdmission::end(bool failed)
{
    {
        std::lock_guard lock(m_mutex);
        if (!failed)
        {
            const Clock::duration turn = Clock::now() - m_takenAt;
            m_usualTurn = m_usualTurn == Clock::duration::zero()
                ? turn
                : (m_usualTurn * (kUsualTurnWeight - 1) + turn) / kUsualTurnWeight;
        }
        m_taken = false;
        m_failing = failed;
    }
    m_changed.notify_all();
}

void ProcessorAdmission::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_taken = false;
    }
    m_changed.notify_all();
}

void ProcessorAdmission::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

void ProcessorAdmission::resume()
{
    std::lock_guard lock(m_mutex);
    m_stopped = false;
}

} // namespace vyai
