#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "inference/processor_admission.h"
#include "time_factor.h"

namespace vyai::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Verdict = ProcessorAdmission::Verdict;

constexpr milliseconds kFramePeriod{40}; // 25 frames a second
// What a caller may wait for its turn: two frame periods.
constexpr milliseconds kLongestWait = 2 * kFramePeriod;
constexpr uint32_t kDeadlineMs = 5000;

/** Frame `number` of camera `camera`, `period` after the one before. */
ExchangeCaller frame(const std::string& camera, int64_t number, milliseconds period = kFramePeriod)
{
    return {camera, number * std::chrono::microseconds(period).count()};
}

/** One exchange as long as `length`: the processor's pace. */
void exchangeFor(ProcessorAdmission& admission, milliseconds length)
{
    std::this_thread::sleep_for(length);
    admission.end(false);
}

struct SharedCase
{
    int cameras; //< one worker each, their frames at the same instants
    milliseconds exchange;
};

// Frames at 4 a second: a loaded machine adds up to some 10 ms to each hand-over of the
// exchange, and the cameras' turns together still come well within a frame period.
constexpr milliseconds kSharedFramePeriod{250};

class FastProcessorShared: public ::testing::TestWithParam<SharedCase>
{
};

// A processor answering in a few ms, shared by as many cameras as there are workers, serves
// every frame: all callers of a round wait their turn, a pool of 2 as a pool of 8.
TEST_P(FastProcessorShared, ServesEveryCallerOfEachRound)
{
    const SharedCase c = GetParam();
    ProcessorAdmission admission;
    constexpr int kRounds = 10;
    std::atomic<int> served{0};
    for (int round = 1; round <= kRounds; ++round)
    {
        std::latch ready(c.cameras);
        std::vector<std::thread> workers;
        for (int camera = 0; camera < c.cameras; ++camera)
            workers.emplace_back([&, camera, round] {
                const std::string name = "camera" + std::to_string(camera);
                ready.arrive_and_wait();
                const ProcessorAdmission::Answer answer = admission.admit(kDeadlineMs, frame(name, round, kSharedFramePeriod));
                if (answer.verdict != Verdict::taken)
                    return;
                ++served;
                exchangeFor(admission, c.exchange);
            });
        for (std::thread& worker: workers)
            worker.join();
    }
    EXPECT_EQ(served, kRounds * c.cameras);
}

INSTANTIATE_TEST_SUITE_P(Pools, FastProcessorShared,
    ::testing::Values(SharedCase{2, milliseconds(1)}, SharedCase{8, milliseconds(1)}),
    [](const auto& info) { return std::to_string(info.param.cameras) + "Workers"; });

// A processor slower than its camera's frames: a frame whose turn would come past two frame
// periods is turned away at once (its worker goes back to the pool, even a pool of 2), and one
// whose turn comes within them waits and takes the next turn.
TEST(SlowProcessor, HoldsOneWorkerAndAFrameWhoseTurnComesWithinItsPeriod)
{
    ProcessorAdmission admission;
    const milliseconds exchange{300};
    // A second camera at 4 frames a second: its first frame tells no period and asks for no wait.
    const milliseconds slowerPeriod{250};
    ASSERT_EQ(admission.admit(kDeadlineMs, frame("gate", 1)).verdict, Verdict::taken);
    EXPECT_NE(admission.admit(0, frame("yard", 1, slowerPeriod)).verdict, Verdict::taken);
    exchangeFor(admission, exchange);

    ASSERT_EQ(admission.admit(kDeadlineMs, frame("gate", 2)).verdict, Verdict::taken);
    const auto taken = Clock::now();
    std::thread other([&] {
        const auto start = Clock::now();
        const ProcessorAdmission::Answer answer = admission.admit(kDeadlineMs, frame("gate", 3));
        EXPECT_EQ(answer.verdict, Verdict::busy);
        EXPECT_GT(answer.turn, kLongestWait);
        EXPECT_LT(Clock::now() - start, scaled(milliseconds(10))) << "waited for a turn past its frame period";
    });
    other.join();

    // The exchange's usual end is well within the second camera's periods from here.
    std::this_thread::sleep_until(taken + exchange - slowerPeriod / 2);
    std::thread next([&] {
        EXPECT_EQ(admission.admit(kDeadlineMs, frame("yard", 2, slowerPeriod)).verdict, Verdict::taken);
        admission.end(false);
    });
    std::this_thread::sleep_until(taken + exchange);
    admission.end(false);
    next.join();
}

// A stuck exchange: callers whose frame period is known wait for it two frame periods at most,
// and once it has lasted longer than that, nobody waits.
TEST(StuckProcessor, HoldsOtherCallersAFramePeriodAtMost)
{
    ProcessorAdmission admission;
    ASSERT_EQ(admission.admit(kDeadlineMs, frame("stuck", 1)).verdict, Verdict::taken);
    constexpr int kCameras = 7;
    std::latch ready(kCameras);
    std::vector<Clock::duration> waited(kCameras);
    std::vector<std::thread> workers;
    for (int camera = 0; camera < kCameras; ++camera)
        workers.emplace_back([&, camera] {
            const std::string name = "camera" + std::to_string(camera);
            // The first frame tells no period: it asks for no wait at all.
            EXPECT_NE(admission.admit(0, frame(name, 1)).verdict, Verdict::taken);
            ready.arrive_and_wait();
            const auto start = Clock::now();
            EXPECT_NE(admission.admit(kDeadlineMs, frame(name, 2)).verdict, Verdict::taken);
            waited[camera] = Clock::now() - start;
        });
    for (std::thread& worker: workers)
        worker.join();
    EXPECT_LT(*std::max_element(waited.begin(), waited.end()), kLongestWait + scaled(milliseconds(20)));

    const auto start = Clock::now();
    EXPECT_EQ(admission.admit(kDeadlineMs, frame("camera0", 3)).verdict, Verdict::busy);
    EXPECT_LT(Clock::now() - start, scaled(milliseconds(10)));
    admission.end(true);
}

// After a failure, callers that find the exchange taken go on at once; a stop ends every wait.
TEST(ProcessorAdmission, AFailureOrAStopTurnsCallersAwayAtOnce)
{
    ProcessorAdmission admission;
    ASSERT_EQ(admission.admit(kDeadlineMs, {}).verdict, Verdict::taken);
    admission.end(true);
    ASSERT_EQ(admission.admit(kDeadlineMs, {}).verdict, Verdict::taken) << "the probe";
    EXPECT_EQ(admission.admit(kDeadlineMs, {}).verdict, Verdict::failedMeanwhile);
    admission.end(false);

    ASSERT_EQ(admission.admit(kDeadlineMs, {}).verdict, Verdict::taken);
    std::thread waiting([&] { EXPECT_EQ(admission.admit(kDeadlineMs, {}).verdict, Verdict::stopping); });
    admission.stop();
    waiting.join();
    EXPECT_TRUE(admission.stopFlag());
}

} // namespace
} // namespace vyai::test
