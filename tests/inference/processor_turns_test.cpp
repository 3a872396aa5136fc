#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <latch>
#include <sstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "processor_peer.h"

namespace vyai::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What a stop promises: an exchange under way ends within this, however long its deadline.
constexpr milliseconds kStopPromise{100};

uint32_t ms(milliseconds duration)
{
    return static_cast<uint32_t>(duration.count());
}

/** Has `callers` threads exchange with the peer at the same instant, each with `deadline`; how many got their echo. */
int answeredAtOnce(Peer& peer, int callers, milliseconds deadline)
{
    std::latch ready(callers);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller)
        threads.emplace_back([&, caller] {
            const std::vector<uint8_t> request = numbered(64, static_cast<uint32_t>(caller));
            ready.arrive_and_wait();
            if (peer.exchange(request, ms(deadline), ms(deadline)) == request)
                ++answered;
        });
    for (std::thread& thread: threads)
        thread.join();
    return answered;
}

class ProcessorTurns: public ::testing::TestWithParam<Transport>
{
};

TEST_P(ProcessorTurns, FourCallersAtTheSameInstantAreAllServed)
{
    // Each exchange takes about 40 ms; the deadline leaves room for four in a row.
    Peer peer(GetParam(), "delay", {"--delay-ms", "40"});
    ASSERT_TRUE(peer.process);
    const milliseconds deadline = scaled(milliseconds(400));
    EXPECT_EQ(answeredAtOnce(peer, 4, deadline), 4);
    EXPECT_EQ(peer.process->refusedRequests(), 0u);
}

// A stuck processor holds the worker in its exchange; callers whose frames come every 40 ms
// wait for it at most two frame periods, however long their deadline, and once the exchange
// has lasted longer than that, further callers are turned away at once.
TEST_P(ProcessorTurns, AStuckPeerHoldsItsOtherCallersAFramePeriodAtMost)
{
    Peer peer(GetParam(), "hang");
    ASSERT_TRUE(peer.process);
    const milliseconds deadline = scaled(milliseconds(5000));
    constexpr milliseconds kFramePeriod{40};
    constexpr int kCameras = 8;
    std::vector<std::string> cameras;
    for (int camera = 0; camera < kCameras; ++camera)
        cameras.push_back("camera" + std::to_string(camera));
    const auto frame = [&](int camera, int64_t number) {
        return ExchangeCaller{cameras[camera], number * std::chrono::microseconds(kFramePeriod).count()};
    };
    // An exchange on a thread of its own, as a worker makes it: whether it was answered, and how
    // long it took, timed on that thread (starting it alone may take a loaded machine a while).
    const auto exchangeElsewhere = [&](int camera, int64_t number, milliseconds wait) {
        return std::async(std::launch::async, [&, camera, number, wait] {
                   const auto start = Clock::now();
                   const bool answered =
                       peer.exchange(numbered(64, 1), ms(deadline), ms(wait), frame(camera, number)).has_value();
                   return std::pair{answered, Clock::now() - start};
               })
            .get();
    };
    // The stuck exchange, then each camera's first frame, which tells no period yet.
    ASSERT_EQ(peer.process->sendMessage(numbered(64, 0), true, ms(deadline), frame(0, 1)), SendOutcome::sent);
    for (int camera = 1; camera < kCameras; ++camera)
        EXPECT_FALSE(exchangeElsewhere(camera, 1, milliseconds(1)).first);

    std::latch ready(kCameras - 1);
    std::vector<Clock::duration> taken(kCameras);
    std::vector<std::thread> callers;
    for (int camera = 1; camera < kCameras; ++camera)
        callers.emplace_back([&, camera] {
            ready.arrive_and_wait();
            const auto start = Clock::now();
            EXPECT_FALSE(peer.exchange(numbered(64, 2), ms(deadline), ms(deadline), frame(camera, 2)));
            taken[camera] = Clock::now() - start;
        });
    for (std::thread& caller: callers)
        caller.join();
    EXPECT_LT(*std::max_element(taken.begin(), taken.end()), 2 * kFramePeriod + scaled(milliseconds(100)))
        << "a caller waited past two frame periods";

    // By now the exchange has lasted longer than two frame periods: nobody waits for it, within
    // half the two frame periods a wait would take.
    const auto [answered, turnedAwayIn] = exchangeElsewhere(1, 3, deadline);
    EXPECT_FALSE(answered);
    EXPECT_LT(turnedAwayIn, scaled(kFramePeriod)) << "waited for an exchange stuck past two frame periods";
    peer.process->abandonExchange();
}

INSTANTIATE_TEST_SUITE_P(Transports, ProcessorTurns, ::testing::Values(Transport::sharedMemory, Transport::tcp),
    [](const auto& info) { return info.param == Transport::tcp ? "tcp" : "sharedMemory"; });

constexpr uint32_t kSendDeadlineMs = 50;

/** A request sent from a thread of its own (not the exchange holder's): its outcome, and whether it was written. */
std::pair<SendOutcome, bool> sendNotingTheWrite(ExternalProcess& process)
{
    return std::async(std::launch::async, [&] {
               bool written = false;
               const SendOutcome outcome = process.sendMessage(
                   8,
                   [&](std::span<uint8_t> into) {
                       written = true;
                       std::fill(into.begin(), into.end(), uint8_t{1});
                       return true;
                   },
                   true, kSendDeadlineMs);
               process.abandonExchange();
               return std::make_pair(outcome, written);
           })
        .get();
}

// A request turned away costs nothing: its bytes (an image's pixels converted into the
// exchange) are never written, whatever turned it away.
TEST(ProcessorTurns, ARequestTurnedAwayIsNeverWritten)
{
    LoopbackPeer silent([](int connection, int) {
        while (readFrame(connection))
        {
        }
    });
    const auto expectTurnedAwayUnwritten = [](ExternalProcess& process, const char* why) {
        SCOPED_TRACE(why);
        const auto [outcome, written] = sendNotingTheWrite(process);
        EXPECT_EQ(outcome, SendOutcome::turnedAway);
        EXPECT_FALSE(written);
    };
    {
        // An exchange that has lasted past the caller's whole deadline: its turn would come later.
        auto process = makeExternalProcessTcp(silent.port());
        ASSERT_EQ(process->sendMessage(numbered(8, 1)), SendOutcome::sent);
        const auto sent = Clock::now();
        ASSERT_TRUE(eventually([&] { return Clock::now() - sent > milliseconds(kSendDeadlineMs); }));
        expectTurnedAwayUnwritten(*process, "busy");
        process->abandonExchange();
    }
    {
        auto process = makeExternalProcessTcp(silent.port());
        ASSERT_EQ(process->sendMessage(numbered(8, 1)), SendOutcome::sent);
        ASSERT_FALSE(process->waitForOutput(1).ok);
        // The probe after the failure holds the exchange.
        ASSERT_EQ(process->sendMessage(numbered(8, 2)), SendOutcome::sent);
        expectTurnedAwayUnwritten(*process, "failing");
        process->abandonExchange();
    }
    {
        auto process = makeExternalProcessTcp(silent.port());
        process->stopExchanges();
        expectTurnedAwayUnwritten(*process, "stopped");
    }
    {
        Peer notReady(Transport::sharedMemory, "never-ready");
        ASSERT_TRUE(notReady.process);
        expectTurnedAwayUnwritten(*notReady.process, "not ready");
    }
    {
        // An unknown mode makes the child print its usage and end.
        auto exited = makeExternalProcess(processorProgram(), "", {"--mode", "nonsense"}, QProcessEnvironment());
        ASSERT_TRUE(exited);
        ASSERT_TRUE(eventually([&] { return exited->childProcessId() == 0; }));
        expectTurnedAwayUnwritten(*exited, "exited");
    }
}

// The probe: after a failure, callers that find the exchange taken go on at once; once an
// exchange succeeded, they wait their turn again.
TEST(ProcessorTurns, AfterAFailureCallersGoOnAtOnceUntilAProbeSucceeds)
{
    Peer peer(Transport::tcp, "delay", {"--delay-ms", "200"});
    ASSERT_TRUE(peer.process);
    const milliseconds longDeadline = scaled(milliseconds(5000));
    EXPECT_FALSE(peer.exchange(numbered(8, 1), 20)) << "a reply came before its deadline";

    const auto secondCaller = [&](uint32_t number) {
        return std::async(std::launch::async, [&, number] {
            const auto start = Clock::now();
            const SendOutcome outcome = peer.process->sendMessage(numbered(8, number), false, ms(longDeadline));
            return std::make_pair(outcome, Clock::now() - start);
        });
    };
    // The probe holds the exchange while a second caller comes.
    ASSERT_EQ(peer.process->sendMessage(numbered(8, 2), true, ms(longDeadline)), SendOutcome::sent);
    auto turnedAway = secondCaller(3).get();
    EXPECT_EQ(turnedAway.first, SendOutcome::turnedAway);
    EXPECT_LT(turnedAway.second, scaled(milliseconds(100))) << "waited for a processor that just failed";
    ASSERT_TRUE(peer.process->waitForOutput(ms(longDeadline)).ok);
    peer.process->finishResponse();

    // Healthy again: the next caller waits for the exchange under way and then takes its turn.
    ASSERT_EQ(peer.process->sendMessage(numbered(8, 4), true, ms(longDeadline)), SendOutcome::sent);
    auto waiting = secondCaller(5);
    EXPECT_EQ(waiting.wait_for(milliseconds(50)), std::future_status::timeout) << "did not wait its turn";
    ASSERT_TRUE(peer.process->waitForOutput(ms(longDeadline)).ok);
    peer.process->finishResponse();
    EXPECT_EQ(waiting.get().first, SendOutcome::sent);
}

class StopDuring: public ::testing::TestWithParam<Transport>
{
};

// A reply wait under way and a caller waiting for the exchange both end within the promise.
TEST_P(StopDuring, AReplyWaitAndTheWaitingCallerEndAtOnce)
{
    Peer peer(GetParam(), "hang");
    ASSERT_TRUE(peer.process);
    const milliseconds longDeadline = scaled(milliseconds(30000));
    std::atomic<bool> sent{false};
    // The reply is awaited by the thread that sent the request.
    auto replyWait = std::async(std::launch::async, [&] {
        sent = peer.process->sendMessage(numbered(8, 1), true, ms(longDeadline)) == SendOutcome::sent;
        const bool ok = sent && peer.process->waitForOutput(ms(longDeadline)).ok;
        peer.process->finishResponse();
        return ok;
    });
    ASSERT_TRUE(eventually([&] { return sent.load(); })) << "the request was never sent";
    auto waiting = std::async(std::launch::async,
        [&] { return peer.process->sendMessage(numbered(8, 2), true, ms(longDeadline)); });
    EXPECT_EQ(waiting.wait_for(milliseconds(20)), std::future_status::timeout) << "the caller did not wait its turn";
    EXPECT_EQ(replyWait.wait_for(milliseconds(0)), std::future_status::timeout) << "the reply wait ended by itself";

    const auto stop = Clock::now();
    peer.process->stopExchanges();
    const milliseconds bound = kStopPromise + scaled(milliseconds(100));
    ASSERT_EQ(replyWait.wait_for(bound), std::future_status::ready) << "the reply wait outlived the stop";
    ASSERT_EQ(waiting.wait_for(bound - (Clock::now() - stop)), std::future_status::ready)
        << "the waiting caller outlived the stop";
    EXPECT_FALSE(replyWait.get());
    EXPECT_EQ(waiting.get(), SendOutcome::turnedAway);
    EXPECT_EQ(peer.process->sendMessage(numbered(8, 3), false), SendOutcome::turnedAway) << "an exchange began after the stop";
}

INSTANTIATE_TEST_SUITE_P(Transports, StopDuring, ::testing::Values(Transport::sharedMemory, Transport::tcp),
    [](const auto& info) { return info.param == Transport::tcp ? "tcp" : "sharedMemory"; });

/** True while a connection to the loopback port waits for the answer to its first packet. */
bool connectUnderWay(uint16_t port)
{
    char remote[8];
    std::snprintf(remote, sizeof remote, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);)
    {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state;
        fields >> slot >> localAddress >> remoteAddress >> state;
        if (remoteAddress.ends_with(remote) && state == "02") // SYN_SENT
            return true;
    }
    return false;
}

TEST(StopDuring, AConnectLeftUnansweredEndsAtOnce)
{
    // A listener that accepts nothing, its queue full with one connection: the kernel drops a
    // further connect's first packet, which is sent again only after a second.
    uint16_t port = 0;
    const int listener = boundLoopbackSocket(port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 0), 0);
    const int queued = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(connect(queued, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    auto process = makeExternalProcessTcp(port);
    auto send = std::async(std::launch::async,
        [&] { return process->sendMessage(numbered(8, 1), true, ms(scaled(milliseconds(60000)))); });
    EXPECT_TRUE(eventually([&] { return connectUnderWay(port); })) << "the connect never began";
    const auto stop = Clock::now();
    process->stopExchanges();
    ASSERT_EQ(send.wait_for(kStopPromise + scaled(milliseconds(100))), std::future_status::ready)
        << "the connect outlived the stop by " << std::chrono::duration_cast<milliseconds>(Clock::now() - stop).count();
    EXPECT_EQ(send.get(), SendOutcome::failed);
    close(queued);
    close(listener);
}

/** A TCP peer that reads `chunk` bytes, then nothing for `pause`, and so on; the bytes it has read. */
struct SlowReader
{
    SlowReader(size_t chunk, milliseconds pause):
        peer([this, chunk, pause](int connection, int) {
            // A small receive window reopens after each read, so the bytes keep moving.
            const int window = static_cast<int>(chunk);
            setsockopt(connection, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
            std::vector<uint8_t> buffer(chunk);
            for (ssize_t got = 1; got > 0 && !done;)
            {
                got = recv(connection, buffer.data(), buffer.size(), 0);
                read += got > 0 ? static_cast<size_t>(got) : 0;
                std::this_thread::sleep_for(pause); // the peer's own pace, not a wait for an event
            }
        })
    {
    }
    ~SlowReader() { done = true; }
    std::atomic<bool> done{false}; //< what is still buffered is not read to the end
    std::atomic<size_t> read{0};
    LoopbackPeer peer;
};

TEST(StopDuring, ASlowSendEndsAtOnce)
{
    SlowReader reader(64u << 10, milliseconds(100));
    auto process = makeExternalProcessTcp(reader.peer.port());
    const std::vector<uint8_t> request = numbered(32u << 20, 1);
    auto send = std::async(std::launch::async,
        [&] { return process->sendMessage(request, true, ms(scaled(milliseconds(60000)))); });
    // Under way once the peer reads: the loopback buffers take far less than the request.
    ASSERT_TRUE(eventually([&] { return reader.read.load() > 0; }));
    const auto stop = Clock::now();
    process->stopExchanges();
    ASSERT_EQ(send.wait_for(kStopPromise + scaled(milliseconds(100))), std::future_status::ready)
        << "the send outlived the stop by " << std::chrono::duration_cast<milliseconds>(Clock::now() - stop).count();
    EXPECT_EQ(send.get(), SendOutcome::failed);
}

// A peer that moves bytes but slower than any camera could use fails the request once its whole
// send took longer than the deadline plus its size at the slowest rate allowed.
TEST(ExternalProcessSend, APeerReadingTooSlowlyFailsTheSendAfterItsAllowance)
{
    CapturedLog log;
    // About 4 MB/s: bytes move several times a second, but at half the slowest rate allowed.
    SlowReader reader(256u << 10, milliseconds(60));
    auto process = makeExternalProcessTcp(reader.peer.port());
    // Far more than the loopback buffers take at once.
    const size_t size = 32u << 20;
    const milliseconds deadline(200);
    const milliseconds allowance =
        deadline + milliseconds(size * 1000 / ExternalProcess::kSlowestSendBytesPerSecond);
    const std::vector<uint8_t> request = numbered(size, 1);
    const auto start = Clock::now();
    EXPECT_EQ(process->sendMessage(request, true, ms(deadline)), SendOutcome::failed);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, allowance - milliseconds(kStopPromise)) << "cut off before its allowance";
    // Beside the send itself: connecting and copying the request into the send buffer.
    EXPECT_LT(elapsed, allowance + scaled(milliseconds(1000)));
    EXPECT_TRUE(log.contains("the peer reads too slowly")) << log.text();
}

TEST(ExternalProcessSend, APeerReadingFastEnoughIsNeverCutOff)
{
    // 256 KB every 25 ms: a 32 MB request takes the peer over three seconds, far past the
    // deadline, though within the deadline plus its size at the slowest rate allowed.
    SlowReader reader(256u << 10, milliseconds(25));
    auto process = makeExternalProcessTcp(reader.peer.port());
    constexpr size_t kRequest = 32u << 20;
    EXPECT_EQ(process->sendMessage(numbered(kRequest, 1), false, ms(scaled(milliseconds(3000)))), SendOutcome::sent);
    EXPECT_TRUE(eventually([&] { return reader.read.load() == kRequest + 4; }));
}

// Release asks every child to exit at once: hung children end side by side.
TEST(ProcessRelease, HungChildrenEndSideBySide)
{
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 3; ++i)
    {
        peers.push_back(std::make_unique<Peer>(Transport::sharedMemory, "hang"));
        ASSERT_TRUE(peers.back()->process);
        EXPECT_FALSE(peers.back()->exchange(numbered(8, 1), 1));
    }
    const auto start = Clock::now();
    for (const auto& peer: peers)
        peer->process->requestExit();
    peers.clear();
    // One child's own exit wait: 2000 ms for the graceful exit, then 1000 ms after the terminate.
    EXPECT_LT(Clock::now() - start, milliseconds(3000) + scaled(milliseconds(1000)));
}

} // namespace
} // namespace vyai::test
