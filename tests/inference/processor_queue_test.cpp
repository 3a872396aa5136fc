// A processor's own place for the frames that wait for it, with jobs that stand in for exchanges.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "inference/processor_queue.h"
#include "time_factor.h"

namespace vyai::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Verdict = ProcessorQueue::Verdict;

// What real callers give: a processor's "TimeoutMs", the default and a long one.
constexpr uint32_t kDefaultTimeoutMs = 1000;
constexpr uint32_t kLongTimeoutMs = 5000;
constexpr milliseconds kFramePeriod{40}; // 25 frames a second

/** Frame `number` of `camera`, `period` after the one before. */
ExchangeCaller frame(const std::string& camera, int64_t number, milliseconds period = kFramePeriod)
{
    return {camera, number * std::chrono::microseconds(period).count()};
}

/** What one job was told, on which thread, and when. */
struct Told
{
    Verdict verdict;
    std::thread::id thread;
    Clock::time_point at;
};

/**
 * Jobs that record what they were told; with their turn, each runs `exchange` (the processor's
 * pace) and reports it as succeeded unless `failing`.
 */
class Jobs
{
public:
    explicit Jobs(ProcessorQueue& queue): m_queue(queue) {}

    /** Submits job `name` for the caller's frame; returns how long the submit took. */
    Clock::duration submit(const std::string& name, const ExchangeCaller& caller, uint32_t deadlineMs = kDefaultTimeoutMs,
        std::function<void()> exchange = {}, bool failing = false)
    {
        const auto start = Clock::now();
        m_queue.submit(deadlineMs, caller, [this, name, exchange = std::move(exchange), failing](const ProcessorQueue::Answer& answer) {
            {
                std::lock_guard lock(m_mutex);
                EXPECT_EQ(m_told.count(name), 0u) << name << " was told twice";
                m_told.emplace(name, Told{answer.verdict, std::this_thread::get_id(), Clock::now()});
            }
            if (answer.verdict != Verdict::turn)
                return;
            if (exchange)
                exchange();
            m_queue.recordExchange(failing ? ProcessorQueue::Exchanged::failed : ProcessorQueue::Exchanged::answered);
        });
        return Clock::now() - start;
    }

    /** Jobs of `camera` (named "camera/number") told `verdict`. */
    size_t countOf(const std::string& camera, Verdict verdict)
    {
        std::lock_guard lock(m_mutex);
        size_t count = 0;
        for (const auto& [name, told]: m_told)
            count += told.verdict == verdict && name.starts_with(camera + "/");
        return count;
    }

    bool told(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        return m_told.count(name) > 0;
    }

    /** What job `name` was told, once it was. */
    Told waitFor(const std::string& name)
    {
        EXPECT_TRUE(eventually([&] { return told(name); })) << name << " was never told";
        std::lock_guard lock(m_mutex);
        const auto found = m_told.find(name);
        return found == m_told.end() ? Told{Verdict::stopping, {}, {}} : found->second;
    }

    /** Jobs told `verdict`, on `thread` when one is given. */
    size_t count(Verdict verdict, std::optional<std::thread::id> thread = std::nullopt)
    {
        std::lock_guard lock(m_mutex);
        size_t count = 0;
        for (const auto& [name, told]: m_told)
            count += told.verdict == verdict && (!thread || told.thread == *thread);
        return count;
    }

private:
    ProcessorQueue& m_queue;
    std::mutex m_mutex;
    std::map<std::string, Told> m_told; //< guarded by m_mutex
};

/** An exchange that lasts until released. */
struct Stuck
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::function<void()> exchange()
    {
        return [released = released] { released.wait(); };
    }
};

/**
 * Cameras "camera0"... push a frame each at the same instants, in the same order, once a frame
 * period for `rounds` periods; each frame's exchange takes `exchange`.
 */
void pushTogether(Jobs& jobs, int cameras, int rounds, milliseconds exchange)
{
    const milliseconds period = scaled(kFramePeriod);
    const auto start = Clock::now();
    for (int round = 1; round <= rounds; ++round)
    {
        std::this_thread::sleep_until(start + round * period);
        for (int camera = 0; camera < cameras; ++camera)
        {
            const std::string name = "camera" + std::to_string(camera);
            jobs.submit(name + "/" + std::to_string(round), frame(name, round, period), kDefaultTimeoutMs,
                [exchange] { std::this_thread::sleep_for(exchange); });
        }
    }
}

// Eight cameras whose frames come at the same instants share a processor answering in 2 ms:
// every frame of every round is served on the queue's thread, and no caller waits.
TEST(ProcessorQueue, EightCamerasSharingAFastProcessorAreAllServedWithoutWaiting)
{
    ProcessorQueue queue("test-queue");
    Jobs jobs(queue);
    constexpr int kCameras = 8;
    constexpr int kRounds = 10;
    pushTogether(jobs, kCameras, kRounds, milliseconds(2));
    queue.waitIdle();
    EXPECT_EQ(jobs.count(Verdict::turn), size_t{kCameras * kRounds});
    EXPECT_EQ(jobs.count(Verdict::turn, std::this_thread::get_id()), 0u) << "a frame waited on its caller's thread";
}

// Sixteen cameras whose frames come at the same instants, in the same order, share a processor
// with the throughput for half of them: it stays busy, and each camera gets about its half, not
// the first comers of every round all they send and the last ones nothing.
TEST(ProcessorQueue, CamerasBeyondItsThroughputShareItAlike)
{
    ProcessorQueue queue("test-queue");
    Jobs jobs(queue);
    constexpr int kCameras = 16;
    constexpr int kRounds = 50;
    pushTogether(jobs, kCameras, kRounds, 2 * scaled(kFramePeriod) / kCameras);
    queue.waitIdle();
    const double average = static_cast<double>(jobs.count(Verdict::turn)) / kCameras;
    for (int camera = 0; camera < kCameras; ++camera)
    {
        const std::string name = "camera" + std::to_string(camera);
        EXPECT_GE(static_cast<double>(jobs.countOf(name, Verdict::turn)), average / 2)
            << name << " of " << kCameras << " cameras";
    }
}

// A processor slower than its camera's frames (300 ms a frame at 25 frames a second) serves the
// camera as fast as it answers and drops the other frames at once: each is told on its caller's
// thread, or shed once its two frame periods are over.
TEST(ProcessorQueue, ASlowProcessorServesAtItsPaceAndDropsTheRest)
{
    ProcessorQueue queue("test-queue");
    Jobs jobs(queue);
    constexpr milliseconds kAnswer{300};
    constexpr int kFrames = 50; // 2 s
    const auto start = Clock::now();
    for (int number = 1; number <= kFrames; ++number)
    {
        std::this_thread::sleep_until(start + number * kFramePeriod);
        jobs.submit("gate/" + std::to_string(number), frame("gate", number), kDefaultTimeoutMs,
            [&] { std::this_thread::sleep_for(kAnswer); });
    }
    queue.waitIdle();
    const double served = static_cast<double>(jobs.count(Verdict::turn));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(served + 2, elapsed / std::chrono::duration<double>(kAnswer + kFramePeriod).count());
    EXPECT_EQ(jobs.count(Verdict::turn) + jobs.count(Verdict::busy) + jobs.count(Verdict::busyPastWait), size_t{kFrames});
    // Those turned away were told so at once on the caller's thread; none was served there.
    EXPECT_EQ(jobs.count(Verdict::busy, std::this_thread::get_id()), jobs.count(Verdict::busy));
    EXPECT_EQ(jobs.count(Verdict::turn, std::this_thread::get_id()), 0u);
}

// A processor stuck from its start, yet to answer once: the cameras' first frames, whose period
// is not known, wait in the queue for the first frame's wait; a frame whose period is known is dropped
// at once once the exchange has lasted past its two frame periods; when the stuck exchange
// fails, the frames queued behind it are told at once, and the next frame is the probe.
TEST(ProcessorQueue, AProcessorStuckFromItsStartHoldsNoCaller)
{
    ProcessorQueue queue("test-queue");
    Jobs jobs(queue);
    Stuck stuck;
    jobs.submit("gate/1", frame("gate", 1), kLongTimeoutMs, stuck.exchange(), /*failing*/ true);
    EXPECT_EQ(jobs.waitFor("gate/1").verdict, Verdict::turn);
    for (int camera = 1; camera < 8; ++camera)
        jobs.submit("camera" + std::to_string(camera) + "/1", frame("camera" + std::to_string(camera), 1), kLongTimeoutMs);
    const auto began = Clock::now();
    ASSERT_TRUE(eventually([&] { return Clock::now() - began > 2 * kFramePeriod; }));
    EXPECT_LT(jobs.submit("camera1/2", frame("camera1", 2), kLongTimeoutMs), scaled(kFramePeriod))
        << "the caller waited for the stuck processor";
    EXPECT_EQ(jobs.waitFor("camera1/2").verdict, Verdict::busy);
    EXPECT_EQ(jobs.waitFor("camera1/2").thread, std::this_thread::get_id());
    EXPECT_FALSE(jobs.told("camera7/1")) << "a first frame did not wait";

    stuck.release.set_value();
    for (int camera = 1; camera < 8; ++camera)
        EXPECT_EQ(jobs.waitFor("camera" + std::to_string(camera) + "/1").verdict, Verdict::failedMeanwhile);
    // The probe, and a frame that comes while it is under way.
    Stuck probe;
    jobs.submit("gate/2", frame("gate", 2), kLongTimeoutMs, probe.exchange());
    ASSERT_EQ(jobs.waitFor("gate/2").verdict, Verdict::turn);
    jobs.submit("yard/1", frame("yard", 1), kLongTimeoutMs);
    EXPECT_EQ(jobs.waitFor("yard/1").verdict, Verdict::failedMeanwhile);
    probe.release.set_value();
    queue.waitIdle();
    // Healthy again: a frame that finds the processor busy waits for its turn.
    Stuck busy;
    jobs.submit("gate/3", frame("gate", 3), kLongTimeoutMs, busy.exchange());
    jobs.submit("yard/2", frame("yard", 2, milliseconds(1000)), kLongTimeoutMs);
    EXPECT_FALSE(jobs.told("yard/2"));
    busy.release.set_value();
    EXPECT_EQ(jobs.waitFor("yard/2").verdict, Verdict::turn);
}

// A processor whose first answer took long (its warm-up) is not taken to be that slow afterwards:
// a frame that comes while its next exchange is under way waits for its turn instead of being
// dropped for the first exchange's time.
TEST(ProcessorQueue, AFirstAnswerSlowedByAWarmUpDropsNoFrameAfterIt)
{
    ProcessorQueue queue("test-queue");
    Jobs jobs(queue);
    const milliseconds period = scaled(kFramePeriod);
    jobs.submit("yard/1", frame("yard", 1, period), kDefaultTimeoutMs,
        [warmUp = 4 * 2 * period] { std::this_thread::sleep_for(warmUp); });
    queue.waitIdle();
    ASSERT_EQ(jobs.waitFor("yard/1").verdict, Verdict::turn);
    Stuck next;
    jobs.submit("gate/1", frame("gate", 1, period), kDefaultTimeoutMs, next.exchange());
    ASSERT_EQ(jobs.waitFor("gate/1").verdict, Verdict::turn);
    // Its wait is two of its periods, a quarter of the first exchange's time.
    jobs.submit("yard/2", frame("yard", 2, period), kDefaultTimeoutMs);
    EXPECT_FALSE(jobs.told("yard/2")) << "dropped for the first exchange's time";
    next.release.set_value();
    EXPECT_EQ(jobs.waitFor("yard/2").verdict, Verdict::turn);
}

/** Holds the queue's thread in a stuck exchange ("gate/1") of a processor with `deadlineMs`. */
void hold(Jobs& jobs, Stuck& stuck, uint32_t deadlineMs)
{
    jobs.submit("gate/1", frame("gate", 1), deadlineMs, stuck.exchange());
    ASSERT_EQ(jobs.waitFor("gate/1").verdict, Verdict::turn);
}

// A frame queued while the processor is held is shed once its wait is over: by the next frame to
// come, on that frame's thread, while the exchange under way still holds the processor's thread.
TEST(ProcessorQueue, AFrameWhoseWaitIsOverIsShedWhileTheProcessorIsHeld)
{
    ProcessorQueue queue("test-queue");
    Jobs jobs(queue);
    Stuck stuck;
    hold(jobs, stuck, kDefaultTimeoutMs);
    // A camera's first frame with a deadline of 50 ms, the least a processor takes being 10.
    jobs.submit("yard/1", frame("yard", 1), 50);
    const auto queued = Clock::now();
    ASSERT_TRUE(eventually([&] { return Clock::now() - queued > milliseconds(50); }));
    EXPECT_FALSE(jobs.told("yard/1"));
    jobs.submit("lane/1", frame("lane", 1), kDefaultTimeoutMs);
    const Told shed = jobs.waitFor("yard/1");
    EXPECT_EQ(shed.verdict, Verdict::busyPastWait);
    EXPECT_EQ(shed.thread, std::this_thread::get_id());
    stuck.release.set_value();
    EXPECT_EQ(jobs.waitFor("lane/1").verdict, Verdict::turn);
}

/** How a camera's frames are timestamped. */
struct Timestamps
{
    const char* name;
    int64_t (*of)(int64_t number); //< frame `number`'s, in microseconds
};

void PrintTo(const Timestamps& timestamps, std::ostream* out)
{
    *out << timestamps.name;
}

class FramesWaitingForAStuckProcessor: public ::testing::TestWithParam<Timestamps>
{
};

// A camera's frames wait for a stuck processor whose deadline is 5 s: each waits at most two of
// the camera's frame periods, told by their timestamps or, when those tell nothing, by the
// frames' coming; the first frame, whose period is not known yet, at most the first frame's wait.
TEST_P(FramesWaitingForAStuckProcessor, WaitNoLongerThanTwoPeriodsWhateverTheirTimestamps)
{
    ProcessorQueue queue("test-queue");
    Jobs jobs(queue);
    Stuck stuck;
    hold(jobs, stuck, kLongTimeoutMs);
    // The camera's own pace, for longer than the first frame's wait.
    const milliseconds period = scaled(kFramePeriod);
    const int frames = static_cast<int>(ProcessorQueue::kFirstFrameWait / period) + 8;
    std::vector<Clock::time_point> submitted;
    const auto start = Clock::now();
    for (int number = 1; number <= frames; ++number)
    {
        std::this_thread::sleep_until(start + (number - 1) * period);
        submitted.push_back(Clock::now());
        jobs.submit("yard/" + std::to_string(number), {"yard", GetParam().of(number)}, kLongTimeoutMs);
    }
    // Turned away at once, or shed by the frames that came after it; the last ones by the end of
    // the exchange.
    stuck.release.set_value();
    queue.waitIdle();
    // Beside its wait: the next frame to shed it comes a period later, on a loaded machine later still.
    const milliseconds slack = scaled(milliseconds(200));
    for (int number = 1; number <= frames - 3; ++number)
    {
        const Told told = jobs.waitFor("yard/" + std::to_string(number));
        const auto waited = told.at - submitted[number - 1];
        EXPECT_TRUE(told.verdict == Verdict::busy || told.verdict == Verdict::busyPastWait) << "frame " << number;
        EXPECT_LT(waited, (number == 1 ? ProcessorQueue::kFirstFrameWait : 2 * period) + slack)
            << "frame " << number << " waited " << std::chrono::duration_cast<milliseconds>(waited).count() << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(Timestamps, FramesWaitingForAStuckProcessor,
    ::testing::Values(Timestamps{"advancing", [](int64_t number) { return number * 40'000; }},
        Timestamps{"allZero", [](int64_t) { return int64_t{0}; }},
        Timestamps{"goingBackwards", [](int64_t number) { return 1'000'000'000 - number * 40'000; }}),
    [](const auto& info) { return std::string(info.param.name); });

// However many cameras send their first frames to a stuck processor with a long deadline, no more
// than the queue's bound of frames wait for it: the others are turned away at once.
TEST(ProcessorQueue, HoldsNoMoreThanItsBoundOfFramesWhateverTheCallers)
{
    ProcessorQueue queue("test-queue");
    Jobs jobs(queue);
    // Two quick exchanges: the second tells the processor's usual job time, far below a frame period.
    for (int number = 1; number <= 2; ++number)
    {
        jobs.submit("gate/" + std::to_string(number), frame("gate", number), kLongTimeoutMs);
        queue.waitIdle();
    }
    Stuck stuck;
    jobs.submit("gate/3", frame("gate", 3), kLongTimeoutMs, stuck.exchange());
    ASSERT_EQ(jobs.waitFor("gate/3").verdict, Verdict::turn);
    const size_t callers = 3 * ProcessorQueue::kMostQueued;
    for (size_t camera = 0; camera < callers; ++camera)
        jobs.submit("camera" + std::to_string(camera), frame("camera" + std::to_string(camera), 1), kLongTimeoutMs);
    EXPECT_GE(jobs.count(Verdict::busy, std::this_thread::get_id()), callers - ProcessorQueue::kMostQueued);
    stuck.release.set_value();
    queue.waitIdle();
    EXPECT_LE(jobs.count(Verdict::turn), 3 + ProcessorQueue::kMostQueued);
}

/** Holds the queue's thread in a stuck exchange ("gate/1") with a frame ("yard/1") queued behind it. */
void holdWithOneQueued(Jobs& jobs, Stuck& stuck)
{
    hold(jobs, stuck, kLongTimeoutMs);
    jobs.submit("yard/1", frame("yard", 1), kLongTimeoutMs);
}

// A stop tells the queued frames at once and turns new ones away until resumed; the queue is idle
// once the exchange under way has ended.
TEST(ProcessorQueue, AStopShedsTheQueueAndTurnsFramesAway)
{
    ProcessorQueue queue("test-queue");
    Jobs jobs(queue);
    Stuck stuck;
    holdWithOneQueued(jobs, stuck);
    queue.stop();
    EXPECT_EQ(jobs.waitFor("yard/1").verdict, Verdict::stopping);
    EXPECT_EQ(jobs.waitFor("yard/1").thread, std::this_thread::get_id());
    jobs.submit("yard/2", frame("yard", 2), kLongTimeoutMs);
    EXPECT_EQ(jobs.waitFor("yard/2").verdict, Verdict::stopping);
    EXPECT_FALSE(queue.idle()) << "the exchange under way still runs";
    stuck.release.set_value();
    queue.waitIdle();

    queue.resume();
    jobs.submit("gate/2", frame("gate", 2, milliseconds(1000)), kLongTimeoutMs);
    EXPECT_EQ(jobs.waitFor("gate/2").verdict, Verdict::turn);
}

// A queue that goes while its thread is held tells what is still queued before it joins the thread.
TEST(ProcessorQueue, GoingItTellsWhatIsStillQueued)
{
    std::optional<ProcessorQueue> queue(std::in_place, "test-queue");
    Jobs jobs(*queue);
    Stuck stuck;
    holdWithOneQueued(jobs, stuck);
    std::thread releaser([&] {
        EXPECT_TRUE(eventually([&] { return jobs.told("yard/1"); }));
        stuck.release.set_value();
    });
    queue.reset();
    releaser.join();
    EXPECT_EQ(jobs.waitFor("yard/1").verdict, Verdict::stopping);
}

} // namespace
} // namespace vyai::test
