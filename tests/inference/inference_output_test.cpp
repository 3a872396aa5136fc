// The pieces an inference output passes through: throughput windows, the bounded output
// queue.
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "inference/inference_output_queue.h"
#include "inference/throughput_window.h"
#include "time_factor.h"

namespace {

using namespace std::chrono_literals;
using vyai::InferenceOutput_t;
using vyai::InferenceOutputQueue;
using vyai::ThroughputWindow;

// Nanoseconds per millisecond: each case gives its event times in milliseconds, and they are
// scaled by this before `add`.
constexpr int64_t kMs = 1'000'000;

TEST(ThroughputWindow, RatesOverTheIntervalsHeld)
{
    // One case: the window size, the event times in milliseconds and the expected rate per second.
    // For "mean of the intervals", {0, 10, 40} holds intervals of 10 and 30 ms, a mean of 20 ms,
    // so 50 per second. For size 2, {0, 100, 110, 120} holds intervals 100, 10 and 10, and only
    // the last two count: 10 ms gives 100. For size 0, only the 4 ms interval is kept: 250.
    struct Case {
        const char* name;
        int64_t size;
        std::vector<int64_t> eventsMs;
        double rate;
    };
    const Case cases[] = {
        {"no event", 4, {}, 0.0},
        {"one event has no interval", 4, {5}, 0.0},
        {"two events 10 ms apart", 4, {5, 15}, 100.0},
        {"mean of the intervals", 4, {0, 10, 40}, 50.0},
        {"old intervals leave a full window", 2, {0, 100, 110, 120}, 100.0},
        {"a window of size 0 holds one interval", 0, {0, 100, 104}, 250.0},
        {"equal times give no rate", 4, {7, 7}, 0.0},
    };
    for (const Case& c: cases) {
        SCOPED_TRACE(c.name);
        ThroughputWindow window(c.size);
        // Every time sits on the same one-second base, so the expected rates depend only on the
        // gaps between events.
        for (const int64_t ms: c.eventsMs)
            window.add(1'000'000'000 + ms * kMs);
        EXPECT_DOUBLE_EQ(window.rate(), c.rate);
    }
}

// Makes an entry with a zeroed C-heap tensor set that carries only `id`, so the tests can check
// which entry comes out of the queue. It also gives the entry an input.
InferenceOutput_t outputWithId(uint32_t id)
{
    InferenceOutput_t entry;
    auto* set = static_cast<TensorSet_t*>(std::calloc(1, sizeof(TensorSet_t)));
    set->id = id;
    entry.output.reset(set);
    entry.input = std::make_shared<vyai::InferenceInput_t>();
    return entry;
}

// A capacity of 3: three pushes fill the queue and the fourth is refused.
TEST(InferenceOutputQueue, KeepsOrderAndRefusesBeyondItsCapacity)
{
    InferenceOutputQueue queue(3);
    for (uint32_t id = 0; id < 3; ++id) {
        InferenceOutput_t entry = outputWithId(id);
        EXPECT_TRUE(queue.push(entry));
        // A successful push takes the output from the caller's entry, leaving it empty.
        EXPECT_FALSE(entry.output);
    }
    InferenceOutput_t refused = outputWithId(9);
    EXPECT_FALSE(queue.push(refused));
    EXPECT_TRUE(refused.output) << "a refused entry stays with the caller";
    EXPECT_EQ(queue.size(), 3u);

    // Wrapping around the ring keeps the order.
    for (uint32_t id = 3; id < 7; ++id) {
        // A deadline of now returns what is already queued without waiting. Each pop frees one
        // slot for the next push, so ids 3 to 6 cycle through the three slots while the pops see
        // ids 0 to 3 in order.
        std::optional<InferenceOutput_t> front = queue.popUntil(std::chrono::steady_clock::now());
        ASSERT_TRUE(front);
        EXPECT_EQ(front->output->id, id - 3);
        InferenceOutput_t entry = outputWithId(id);
        EXPECT_TRUE(queue.push(entry));
    }
    EXPECT_EQ(queue.size(), 3u);
}

TEST(InferenceOutputQueue, APopWaitsForAPushOrItsDeadline)
{
    // Built with no argument, the queue holds 64 entries.
    InferenceOutputQueue queue;
    EXPECT_EQ(queue.capacity(), 64u);
    // An empty queue gives nothing once the 10 ms deadline passes.
    EXPECT_FALSE(queue.popUntil(std::chrono::steady_clock::now() + 10ms));

    // The push comes 20 ms later, far inside the pop's 5 s deadline, so the pop has to be woken by
    // the push.
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        InferenceOutput_t entry = outputWithId(5);
        queue.push(entry);
    });
    std::optional<InferenceOutput_t> entry = queue.popUntil(std::chrono::steady_clock::now() + 5s);
    producer.join();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->output->id, 5u);
    EXPECT_EQ(queue.size(), 0u);
}

// The manager's output loop waits for outputs in turns of a second: a stop of the engines must
// not wait for the turn to end.
TEST(InferenceOutputQueue, APopEndsAtOnceWhenAStopIsAsked)
{
    InferenceOutputQueue queue;
    std::stop_source stop;
    // The pop runs on its own thread with a 60 s deadline. The stop may be asked before or after
    // it starts waiting, and it must end quickly either way.
    auto pop = std::async(std::launch::async,
        [&] { return queue.popUntil(std::chrono::steady_clock::now() + 60s, stop.get_token()); });
    stop.request_stop();
    ASSERT_EQ(pop.wait_for(vyai::test::scaled(std::chrono::milliseconds(1000))), std::future_status::ready);
    // A pop ended by a stop gives an empty optional.
    EXPECT_FALSE(pop.get());
}

} // namespace
