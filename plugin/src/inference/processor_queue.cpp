#include "inference/processor_queue.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include <pthread.h>

#include "foundations/log.h"

namespace vyai {

namespace {

// Of a longer job time in the usual one: recent enough to follow a processor slowing down,
// smooth enough that one late exchange does not turn a whole round of cameras away.
constexpr int kUsualTurnWeight = 4;
// The frame periods a frame may wait: one for the cameras whose frames arrive together, one more
// for a loaded machine's hand-overs. A processor slower than that cannot keep up with the camera.
constexpr int kPeriodsWaited = 2;
// A new interval between a camera's frames counts for a quarter of its smoothed one: one late
// hand-over of a loaded machine moves the camera's wait but little.
constexpr int kIntervalWeight = 4;
// A camera silent for longer starts anew: the pause tells nothing of its rate.
constexpr auto kPauseForgotten = 2 * ProcessorQueue::kFirstFrameWait;
// Frames of a camera coming closer together are stages of one frame: no camera sends a
// thousand frames a second.
constexpr auto kOneFramesStagesWithin = std::chrono::milliseconds(1);

void runJob(const ProcessorQueue::Job& job, const ProcessorQueue::Answer& answer)
{
    try
    {
        job(answer);
    }
    catch (const std::exception& error)
    {
        logError("Error: A frame's work with its external processor failed: %s\n", error.what());
    }
    catch (...)
    {
        // Anything else would end the process from this thread.
        logError("Error: A frame's work with its external processor failed: %s\n", "unknown exception");
    }
}

} // namespace

ProcessorQueue::ProcessorQueue(std::string threadName): m_threadName(std::move(threadName)) {}

bool ProcessorQueue::startThread()
{
    if (m_thread.joinable())
        return true;
    if (m_threadFailed)
        return false;
    try
    {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), m_threadName.c_str());
            run();
        });
        return true;
    }
    catch (const std::system_error& error)
    {
        m_threadFailed = true;
        logError("Error: Could not start an external processor's thread; its frames go on without it: %s\n",
            error.what());
        return false;
    }
}

ProcessorQueue::~ProcessorQueue()
{
    turnAwayFromNow(&ProcessorQueue::m_ending);
    if (m_thread.joinable())
        m_thread.join();
}

void ProcessorQueue::submit(uint32_t deadlineMs, const ExchangeCaller& caller, Job job)
{
    std::deque<Queued> stale;
    Answer refusal;
    std::optional<Queued> gaveWay;
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        CallerFrames& frames = callerOf(caller, now);
        const Clock::duration longest = longestWait(deadlineMs, frames);
        if (!m_startingUntil)
            m_startingUntil = now + std::chrono::milliseconds(deadlineMs);
        // Shed here too: the queue's thread may be held in a long exchange meanwhile.
        stale = takeQueued(now);
        if (m_stopped || m_ending)
            refusal = {Verdict::stopping};
        // Without a thread of its own, nothing would ever serve the processor's frames.
        else if (!startThread())
            refusal = {Verdict::failedMeanwhile};
        // A processor that just failed one exchange would most likely fail this one after a deadline too.
        else if (m_failing && (m_exchanging || !m_queued.empty()))
            refusal = {Verdict::failedMeanwhile};
        else if (const Clock::duration turn = expectedTurn(now, m_queued.size());
                 turn > longest || m_queued.size() >= kMostQueued)
        {
            refusal = {Verdict::busy, std::chrono::ceil<std::chrono::milliseconds>(turn)};
            if (const std::optional<size_t> place = givingWayTo(frames, longest, now))
            {
                Queued& taken = m_queued[*place];
                --taken.caller->queued;
                gaveWay.emplace(std::exchange(taken, Queued{std::move(job), now + longest, &frames}));
                ++frames.queued;
                job = nullptr;
            }
        }
        else
        {
            m_queued.push_back({std::move(job), now + longest, &frames});
            ++frames.queued;
            job = nullptr;
        }
    }
    if (!job)
        m_changed.notify_all();
    shed(stale, {Verdict::busyPastWait});
    if (gaveWay)
        runJob(gaveWay->job, refusal);
    if (job)
        runJob(job, refusal);
}

void ProcessorQueue::turnAway(const Job& job, const Answer& answer)
{
    runJob(job, answer);
}

void ProcessorQueue::recordExchange(Exchanged how)
{
    // A processor still starting fails nobody: the frames queued wait for it within their wait.
    if (how == Exchanged::unansweredWhileStarting)
        return;
    const bool failed = how == Exchanged::failed;
    {
        std::lock_guard lock(m_mutex);
        m_failing = failed;
        if (!failed)
            m_answered = true;
        if (!failed && m_exchanging && std::this_thread::get_id() == m_thread.get_id())
            m_succeeded = true;
        // The frames queued behind a failed exchange go on at once: waiting, they would most
        // likely wait for another failure. The next one to come finds the processor free: the probe.
        if (failed)
        {
            for (Queued& queued: takeQueued())
                m_failedBehind.push_back(std::move(queued));
        }
    }
    if (failed)
        m_changed.notify_all();
}

bool ProcessorQueue::starting() const
{
    std::lock_guard lock(m_mutex);
    return startingAt(Clock::now());
}

bool ProcessorQueue::startingAt(Clock::time_point now) const
{
    return !m_answered && (!m_startingUntil || now < *m_startingUntil);
}

void ProcessorQueue::stop()
{
    turnAwayFromNow(&ProcessorQueue::m_stopped);
}

void ProcessorQueue::turnAwayFromNow(bool ProcessorQueue::*flag)
{
    std::deque<Queued> queued;
    {
        std::lock_guard lock(m_mutex);
        this->*flag = true;
        queued = takeQueued();
    }
    m_changed.notify_all();
    shed(queued, {Verdict::stopping});
}

void ProcessorQueue::resume()
{
    std::lock_guard lock(m_mutex);
    m_stopped = false;
}

void ProcessorQueue::waitIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queued.empty() && m_failedBehind.empty() && !m_running; });
}

bool ProcessorQueue::idle() const
{
    std::lock_guard lock(m_mutex);
    return m_queued.empty() && m_failedBehind.empty() && !m_running;
}

void ProcessorQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_changed.wait(lock, [this] { return m_ending || !m_queued.empty() || !m_failedBehind.empty(); });
        if (!m_failedBehind.empty())
        {
            std::deque<Queued> failedBehind;
            failedBehind.swap(m_failedBehind);
            m_running = true;
            lock.unlock();
            shed(failedBehind, {Verdict::failedMeanwhile});
            lock.lock();
            m_running = false;
            m_changed.notify_all();
            continue;
        }
        if (m_queued.empty())
            return;
        Queued next = std::move(m_queued.front());
        m_queued.pop_front();
        const auto now = Clock::now();
        const Answer answer{m_stopped ? Verdict::stopping : now > next.waitUntil ? Verdict::busyPastWait : Verdict::turn};
        m_running = true;
        m_exchanging = answer.verdict == Verdict::turn;
        m_succeeded = false;
        m_answeredBefore = m_answered;
        m_startedAt = now;
        lock.unlock();
        runJob(next.job, answer);
        // What the job holds (a frame, the engine) goes before the queue counts as idle.
        next.job = nullptr;
        lock.lock();
        // The first answer may include a connect or the processor's warm-up: no usual time.
        if (m_exchanging && m_succeeded && m_answeredBefore)
            learnTurn(Clock::now() - m_startedAt);
        m_running = false;
        m_exchanging = false;
        m_changed.notify_all();
    }
}

void ProcessorQueue::learnTurn(Clock::duration turn)
{
    if (m_usualTurn == Clock::duration::zero())
        m_usualTurn = turn;
    // A processor faster than believed (an exchange slowed by a loaded machine) is believed at
    // once: frames would be dropped meanwhile that it could serve.
    else if (turn < m_usualTurn)
        m_usualTurn = (m_usualTurn + turn) / 2;
    // One slow exchange among fast ones must not turn a whole round of cameras away; a processor
    // slowing down still doubles its usual time in a few exchanges, and its exchange under way
    // tells of a stuck one at once.
    else
        m_usualTurn = (m_usualTurn * (kUsualTurnWeight - 1) + std::min(turn, 2 * m_usualTurn)) / kUsualTurnWeight;
}

ProcessorQueue::CallerFrames& ProcessorQueue::callerOf(const ExchangeCaller& caller, Clock::time_point now)
{
    auto found = m_callers.find(caller.id);
    const bool first = found == m_callers.end();
    if (first)
        found = m_callers.emplace(std::string(caller.id), CallerFrames{}).first;
    CallerFrames& frames = found->second;
    const bool back = !first && now - frames.lastCame > kPauseForgotten;
    if (!first)
    {
        // Two stages of one frame share its timestamp; a camera that starts again starts it anew.
        if (caller.timestampUs > frames.lastUs)
            frames.periodUs = caller.timestampUs - frames.lastUs;
        const Clock::duration gap = now - frames.lastCame;
        if (back)
            frames.interval = Clock::duration::zero();
        // A timestamp repeated, not 0, is another stage of the frame that came last.
        else if ((caller.timestampUs != frames.lastUs || caller.timestampUs == 0) && gap >= kOneFramesStagesWithin)
            frames.interval = frames.interval == Clock::duration::zero()
                ? gap
                : ((kIntervalWeight - 1) * frames.interval + gap) / kIntervalWeight;
    }
    // The frames it did not send while away are no claim on the others' turns.
    if (first || back)
    {
        std::optional<uint64_t> least;
        for (const auto& [id, other]: m_callers)
        {
            if (&other != &frames && now - other.lastCame <= kPauseForgotten)
                least = std::min(least.value_or(other.queued), other.queued);
        }
        frames.queued = std::max(frames.queued, least.value_or(0));
    }
    frames.lastUs = caller.timestampUs;
    frames.lastCame = now;
    return frames;
}

ProcessorQueue::Clock::duration ProcessorQueue::longestWait(uint32_t deadlineMs, const CallerFrames& frames)
{
    const Clock::duration deadline = std::chrono::milliseconds(deadlineMs);
    // Timestamps that never advance (all 0, or going backwards) tell no period: the frames' coming does.
    const Clock::duration period =
        frames.periodUs > 0 ? Clock::duration(std::chrono::microseconds(frames.periodUs)) : frames.interval;
    const Clock::duration longest = period > Clock::duration::zero() ? kPeriodsWaited * period : kFirstFrameWait;
    return std::min(deadline, longest);
}

ProcessorQueue::Clock::duration ProcessorQueue::expectedTurn(Clock::time_point now, size_t ahead) const
{
    Clock::duration remaining{0};
    Clock::duration perJob = m_usualTurn;
    if (m_exchanging)
    {
        const Clock::duration elapsed = now - m_startedAt;
        // An exchange past its usual time is taken to last as long again: a stuck processor soon
        // has nothing queued. One yet to answer at all is taken to be as slow for every job.
        remaining = m_usualTurn > elapsed ? m_usualTurn - elapsed : elapsed;
        if (m_usualTurn == Clock::duration::zero())
            perJob = elapsed;
    }
    return remaining + static_cast<int64_t>(ahead) * perJob;
}

std::optional<size_t> ProcessorQueue::givingWayTo(const CallerFrames& frames, Clock::duration longest,
    Clock::time_point now) const
{
    std::optional<size_t> place;
    uint64_t most = frames.queued + kLeadAllowed;
    for (size_t ahead = 0; ahead < m_queued.size() && expectedTurn(now, ahead) <= longest; ++ahead)
    {
        const uint64_t queued = m_queued[ahead].caller->queued;
        if (queued > most || (place && queued == most))
        {
            place = ahead;
            most = queued;
        }
    }
    return place;
}

std::deque<ProcessorQueue::Queued> ProcessorQueue::takeQueued(std::optional<Clock::time_point> overBy)
{
    std::deque<Queued> taken;
    if (!overBy)
    {
        taken.swap(m_queued);
        return taken;
    }
    for (auto it = m_queued.begin(); it != m_queued.end();)
    {
        if (it->waitUntil < *overBy)
        {
            taken.push_back(std::move(*it));
            it = m_queued.erase(it);
        }
        else
        {
            ++it;
        }
    }
    return taken;
}

void ProcessorQueue::shed(std::deque<Queued>& jobs, const Answer& answer)
{
    for (Queued& queued: jobs)
    {
        runJob(queued.job, answer);
        queued.job = nullptr;
    }
}

} // namespace vyai
