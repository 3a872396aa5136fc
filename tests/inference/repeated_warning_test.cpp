// Grouped warnings: every occurrence ends up in a line, held counts included.
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "eventually.h"
#include "inference/repeated_warning.h"
#include "named_threads.h"

namespace vyai::test {
namespace {

using std::chrono::milliseconds;

// A count held inside its second reaches the log without a further occurrence: through the
// flusher once the second is up, at once through flushAll, or as the warning goes.
TEST(RepeatedWarning, AHeldCountIsWrittenWithoutAFurtherOccurrence)
{
    struct Case
    {
        const char* name;
        std::function<void(std::unique_ptr<RepeatedWarning>&)> release;
        milliseconds within;
    };
    const Case cases[] = {
        {"its second is up", [](auto&) {}, milliseconds(2000)},
        {"flushAll", [](auto&) { RepeatedWarning::flushAll(); }, milliseconds(0)},
        {"destruction", [](auto& warning) { warning.reset(); }, milliseconds(0)},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        auto warning = std::make_unique<RepeatedWarning>("Warning! Held for a test: %s\n");
        // Taken before the first line: the held one's second counts from that line, however
        // long a loaded machine takes to come to the release.
        const auto firstWritten = std::chrono::steady_clock::now();
        for (const char* detail: {"a", "b", "c"})
            warning->report("cam-1", detail);
        warning->report("cam-2", "d");
        // The first of each camera at once, the rest held.
        EXPECT_EQ(log.groupedTimes("Warning! Held for a test:"), 2u) << log.text();

        c.release(warning);
        if (c.within == milliseconds(0))
        {
            EXPECT_EQ(log.groupedTimes("Warning! Held for a test:"), 4u) << log.text();
        }
        else
        {
            EXPECT_TRUE(eventually([&] { return log.groupedTimes("Warning! Held for a test:") == 4u; }, c.within))
                << log.text();
            // Still at most one line a second per camera.
            EXPECT_GE(std::chrono::steady_clock::now() - firstWritten, milliseconds(900));
        }
        // The held line carries the detail of the last occurrence it counts.
        EXPECT_TRUE(log.contains("Warning! Held for a test: c (camera cam-1, 2 times)")) << log.text();
        EXPECT_EQ(log.count("(camera cam-2, "), 1) << log.text();
        warning.reset();
        EXPECT_EQ(log.groupedTimes("Warning! Held for a test:"), 4u) << "written twice: " << log.text();
    }
}

// Warnings made, held and destroyed on several threads while the flusher writes them (their
// held counts are due as they are reported): no occurrence is lost or written twice, and
// none is written from a warning that has gone.
TEST(RepeatedWarning, WarningsGoingWhileTheFlusherWritesLoseNothing)
{
    CapturedLog log;
    constexpr int kThreads = 4;
    constexpr int kWarningsPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([t] {
            for (int i = 0; i < kWarningsPerThread; ++i)
            {
                RepeatedWarning warning("Warning! Short-lived for a test\n");
                const std::string camera = "cam-" + std::to_string(t);
                const auto now = RepeatedWarning::Clock::now();
                warning.report(camera, {}, now - milliseconds(1100));
                warning.report(camera, {}, now - milliseconds(1050));
                warning.report(camera, {}, now - milliseconds(1050));
                if (i % 10 == 0)
                    RepeatedWarning::flushAll();
            }
        });
    }
    for (std::thread& thread: threads)
        thread.join();
    EXPECT_EQ(log.groupedTimes("Warning! Short-lived for a test"), uint64_t{kThreads * kWarningsPerThread * 3});
}

// A warning that comes back every second or two finds the writer still there: one thread for
// the library's life, not one each time a count is held.
TEST(RepeatedWarning, HeldCountsOfDifferentRoundsAreWrittenByOneThread)
{
    CapturedLog log;
    RepeatedWarning warning("Warning! Recurring for a test\n");
    std::set<std::string> writers;
    for (int round = 0; round < 3; ++round)
    {
        // The second occurrence is held, and its second is up already: the writer takes it at once.
        const std::string camera = "cam-" + std::to_string(round);
        const auto now = RepeatedWarning::Clock::now();
        warning.report(camera, {}, now - milliseconds(1100));
        warning.report(camera, {}, now - milliseconds(1050));
        ASSERT_TRUE(eventually([&] { return log.groupedTimes("Warning! Recurring for a test") == 2u * (round + 1); }))
            << log.text();
        const auto threads = threadsNamed("vyai-warnings");
        ASSERT_EQ(threads.size(), 1u) << "round " << round;
        writers.insert(threads.front().filename().string());
    }
    EXPECT_EQ(writers.size(), 1u);
}

} // namespace
} // namespace vyai::test
