#include "host/due_task_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "gate.h"
#include "time_factor.h"

namespace {

using namespace std::chrono_literals;
using vyhost::DueTaskQueue;

// Tasks run by their time, those of one time as they were posted, and all on one thread however
// many come: the host's answers start no thread each. Threads are told apart by the kernel's
// ids: a new thread may take an ended one's std::thread::id.
TEST(DueTaskQueue, RunsTasksInDueOrderOnOneThread)
{
    DueTaskQueue queue("test-queue");
    std::mutex mutex;
    std::vector<int> order;
    std::set<pid_t> threads;
    const auto record = [&](int number) {
        return [&, number] {
            std::lock_guard lock(mutex);
            order.push_back(number);
            threads.insert(gettid());
        };
    };
    // Holds the thread until every task is queued, so that their order is the queue's alone.
    vyai::test::Gate gate;
    std::promise<void> held;
    const auto now = DueTaskQueue::Clock::now();
    queue.post(now, [&] { held.set_value(); gate.pass(); });
    held.get_future().wait();
    queue.post(now, record(3));
    queue.post(now - 2s, record(1));
    queue.post(now - 1s, record(2));
    queue.post(now, record(4));
    gate.open();
    queue.waitUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));

    for (int number = 5; number < 200; ++number)
        queue.post(DueTaskQueue::Clock::now(), record(number));
    queue.waitUntilIdle();
    EXPECT_EQ(order.size(), 199u);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(gettid()), 0u);
}

// A task due later holds back none due earlier, and the queue's end does not wait for its time.
TEST(DueTaskQueue, ALaterTaskWaitsForItsTimeButNotForTheQueuesEnd)
{
    std::atomic<bool> lateRan{false};
    {
        DueTaskQueue queue("test-queue");
        std::promise<void> soonRan;
        queue.post(DueTaskQueue::Clock::now() + 1h, [&] { lateRan = true; });
        queue.post(DueTaskQueue::Clock::now(), [&] { soonRan.set_value(); });
        ASSERT_EQ(soonRan.get_future().wait_for(vyai::test::scaled(10s)), std::future_status::ready);
        EXPECT_FALSE(lateRan.load());
    }
    EXPECT_TRUE(lateRan.load());
}

} // namespace
