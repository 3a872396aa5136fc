#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <sstream>
#include <thread>
#include <utility>

#include <signal.h>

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

/** What became of one frame's job: the turn it was told, whether its exchange was answered, and where it ran. */
struct JobOutcome
{
    ProcessorTurn turn = ProcessorTurn::skipped;
    bool answered = false;
    std::thread::id thread;
};

/**
 * Hands the peer one frame's exchange as a worker does: the job exchanges `request` when its turn
 * comes, with `deadline` for its turn and its reply, calling `onTurn` first. Returns at once with
 * what became of it to come.
 */
std::future<JobOutcome> submitFrame(Peer& peer, const ExchangeCaller& caller, milliseconds deadline,
    std::vector<uint8_t> request, std::function<void()> onTurn = {})
{
    auto outcome = std::make_shared<std::promise<JobOutcome>>();
    std::future<JobOutcome> result = outcome->get_future();
    peer.process->submit(caller, ms(deadline),
        [&peer, outcome, deadline, request = std::move(request), onTurn = std::move(onTurn)](ProcessorTurn turn) {
        JobOutcome made{turn, false, std::this_thread::get_id()};
        if (turn == ProcessorTurn::taken)
        {
            if (onTurn)
                onTurn();
            made.answered = peer.exchange(request, ms(deadline), ms(deadline)) == request;
        }
        outcome->set_value(made);
    });
    return result;
}

/** Frame `number` of `camera`, at 25 frames a second. */
ExchangeCaller frameOf(const std::string& camera, int64_t number, milliseconds period = milliseconds(40))
{
    return {camera, number * std::chrono::microseconds(period).count()};
}

class ProcessorTurns: public ::testing::TestWithParam<Transport>
{
};

// Eight cameras' frames come at the same instant to a processor answering each in about 5 ms: the
// turns of all come within the cameras' two frame periods, and every frame is served on the
// processor's own thread, while the callers go on at once.
TEST_P(ProcessorTurns, EightCamerasAtTheSameInstantAreAllServedOnTheProcessorsThread)
{
    Peer peer(GetParam(), "delay", {"--delay-ms", "5"});
    ASSERT_TRUE(peer.process);
    constexpr int kCameras = 8;
    const milliseconds deadline = scaled(milliseconds(1000));
    // Two frames of each camera, a period apart: the second's wait is two periods, not the deadline.
    const milliseconds period = scaled(milliseconds(40));
    for (int64_t number = 1; number <= 2; ++number)
    {
        std::vector<std::future<JobOutcome>> frames;
        for (int camera = 0; camera < kCameras; ++camera)
            frames.push_back(submitFrame(peer, frameOf("camera" + std::to_string(camera), number, period), deadline,
                numbered(64, static_cast<uint32_t>(camera))));
        for (auto& frame: frames)
        {
            const JobOutcome outcome = frame.get();
            EXPECT_EQ(outcome.turn, ProcessorTurn::taken);
            EXPECT_TRUE(outcome.answered);
            EXPECT_NE(outcome.thread, std::this_thread::get_id()) << "a frame waited on its caller's thread";
        }
    }
    EXPECT_EQ(peer.process->refusedRequests(), 0u);
}

// A processor stuck from its start: its cameras' callers are never held. The first frames,
// whose period is not known yet, wait in the processor's queue for the first frame's wait; the next
// ones, whose turn would come past two frame periods, are dropped at once; and once the stuck
// exchange has failed, the frames queued behind it go on without the processor at once.
TEST_P(ProcessorTurns, AStuckPeerHoldsNoCallerAndShedsItsFrames)
{
    Peer peer(GetParam(), "hang");
    ASSERT_TRUE(peer.process);
    constexpr int kCameras = 8;
    const milliseconds deadline = scaled(milliseconds(2000));
    std::vector<std::string> cameras;
    for (int camera = 0; camera < kCameras; ++camera)
        cameras.push_back("camera" + std::to_string(camera));
    std::vector<std::future<JobOutcome>> first;
    std::promise<Clock::time_point> stuckExchange;
    const auto submitted = Clock::now();
    first.push_back(submitFrame(peer, frameOf(cameras[0], 1), deadline, numbered(64, 1),
        [&stuckExchange] { stuckExchange.set_value(Clock::now()); }));
    for (int camera = 1; camera < kCameras; ++camera)
        first.push_back(submitFrame(peer, frameOf(cameras[camera], 1), deadline, numbered(64, 1)));
    EXPECT_LT(Clock::now() - submitted, scaled(milliseconds(100))) << "a caller waited for the processor";

    // Once the stuck exchange has lasted past two frame periods, a frame whose period is known is
    // dropped on its caller's thread, at once.
    std::future<Clock::time_point> stuckSince = stuckExchange.get_future();
    ASSERT_EQ(stuckSince.wait_for(deadline), std::future_status::ready) << "the first frame's turn never came";
    const Clock::time_point exchangeStarted = stuckSince.get();
    ASSERT_TRUE(eventually([&] { return Clock::now() - exchangeStarted > milliseconds(100); }));
    for (int camera = 0; camera < kCameras; ++camera)
    {
        const auto start = Clock::now();
        std::future<JobOutcome> second = submitFrame(peer, frameOf(cameras[camera], 2), deadline, numbered(64, 2));
        ASSERT_EQ(second.wait_for(milliseconds(0)), std::future_status::ready) << "the frame was queued";
        const JobOutcome outcome = second.get();
        EXPECT_EQ(outcome.turn, ProcessorTurn::tooLate);
        EXPECT_EQ(outcome.thread, std::this_thread::get_id());
        EXPECT_LT(Clock::now() - start, scaled(milliseconds(100))) << "a caller waited for the processor";
    }

    const JobOutcome stuck = first[0].get();
    EXPECT_EQ(stuck.turn, ProcessorTurn::taken);
    EXPECT_FALSE(stuck.answered);
    const auto failed = Clock::now();
    for (int camera = 1; camera < kCameras; ++camera)
    {
        ASSERT_EQ(first[camera].wait_for(scaled(milliseconds(500))), std::future_status::ready)
            << "a frame queued behind the failed exchange still waits";
        EXPECT_EQ(first[camera].get().turn, ProcessorTurn::skipped);
    }
    EXPECT_LT(Clock::now() - failed, scaled(milliseconds(200)));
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
        // Another request's exchange under way.
        auto process = makeExternalProcessTcp(silent.port());
        ASSERT_EQ(process->sendMessage(numbered(8, 1)), SendOutcome::sent);
        expectTurnedAwayUnwritten(*process, "exchange taken");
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

// The probe: after a failure, frames that find the processor busy go on without it at once; once
// an exchange succeeded, they wait their turn in its queue again.
TEST(ProcessorTurns, AfterAFailureFramesGoOnAtOnceUntilAProbeSucceeds)
{
    CapturedLog log;
    Peer peer(Transport::tcp, "delay", {"--delay-ms", "1500"});
    ASSERT_TRUE(peer.process);
    const milliseconds longDeadline = scaled(milliseconds(10000));
    // A reply deadline shorter than the processor's answer, however slow the build: the exchange fails.
    const JobOutcome failed = submitFrame(peer, frameOf("gate", 1), scaled(milliseconds(100)), numbered(8, 1)).get();
    ASSERT_EQ(failed.turn, ProcessorTurn::taken);
    EXPECT_FALSE(failed.answered) << "a reply came before its deadline";
    // The job is told its answer before the queue has done with it.
    peer.process->waitIdle();

    // The next frame is the probe; one coming while it is under way goes on at once.
    std::future<JobOutcome> probe = submitFrame(peer, frameOf("gate", 2), longDeadline, numbered(8, 2));
    ASSERT_TRUE(eventually([&] { return !peer.process->idle(); }));
    // A camera sending every 2 s, whose frames may wait two of them.
    const milliseconds slowCamera(2000);
    std::future<JobOutcome> meanwhile = submitFrame(peer, frameOf("lane", 1, slowCamera), longDeadline, numbered(8, 3));
    ASSERT_EQ(meanwhile.wait_for(milliseconds(0)), std::future_status::ready) << "waited for a processor that just failed";
    EXPECT_EQ(meanwhile.get().turn, ProcessorTurn::skipped);
    EXPECT_TRUE(probe.get().answered) << log.text();
    peer.process->waitIdle();

    // Healthy again: a frame coming while an exchange is under way waits for its turn.
    std::future<JobOutcome> next = submitFrame(peer, frameOf("gate", 3), longDeadline, numbered(8, 4));
    std::future<JobOutcome> waiting = submitFrame(peer, frameOf("lane", 2, slowCamera), longDeadline, numbered(8, 5));
    EXPECT_TRUE(next.get().answered);
    const JobOutcome served = waiting.get();
    EXPECT_EQ(served.turn, ProcessorTurn::taken);
    EXPECT_TRUE(served.answered);
}

class StopDuring: public ::testing::TestWithParam<Transport>
{
};

// A reply wait under way and a frame waiting for its turn both end within the promise, and the
// frames that come during the stop are turned away at once.
TEST_P(StopDuring, AReplyWaitAndTheWaitingFrameEndAtOnce)
{
    Peer peer(GetParam(), "hang");
    ASSERT_TRUE(peer.process);
    const milliseconds longDeadline = scaled(milliseconds(30000));
    std::future<JobOutcome> replyWait = submitFrame(peer, frameOf("gate", 1), longDeadline, numbered(8, 1));
    ASSERT_TRUE(eventually([&] { return !peer.process->idle(); }));
    std::future<JobOutcome> waiting = submitFrame(peer, frameOf("yard", 1), longDeadline, numbered(8, 2));
    EXPECT_EQ(waiting.wait_for(milliseconds(20)), std::future_status::timeout) << "the frame did not wait its turn";
    EXPECT_EQ(replyWait.wait_for(milliseconds(0)), std::future_status::timeout) << "the reply wait ended by itself";

    const auto stop = Clock::now();
    peer.process->stopExchanges();
    const milliseconds bound = kStopPromise + scaled(milliseconds(100));
    ASSERT_EQ(replyWait.wait_for(bound), std::future_status::ready) << "the reply wait outlived the stop";
    ASSERT_EQ(waiting.wait_for(bound - (Clock::now() - stop)), std::future_status::ready)
        << "the waiting frame outlived the stop";
    EXPECT_FALSE(replyWait.get().answered);
    EXPECT_EQ(waiting.get().turn, ProcessorTurn::stopping);
    std::future<JobOutcome> late = submitFrame(peer, frameOf("gate", 2), longDeadline, numbered(8, 3));
    ASSERT_EQ(late.wait_for(milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(late.get().turn, ProcessorTurn::stopping) << "a frame queued after the stop";
    EXPECT_EQ(peer.process->sendMessage(numbered(8, 4), false), SendOutcome::turnedAway) << "an exchange began after the stop";
    peer.process->waitIdle();
}

INSTANTIATE_TEST_SUITE_P(Transports, StopDuring, ::testing::Values(Transport::sharedMemory, Transport::tcp),
    [](const auto& info) { return info.param == Transport::tcp ? "tcp" : "sharedMemory"; });

/** Where in its exchange a child is killed: in the send's wait for its acknowledgement, or in the reply wait. */
struct KilledDuring
{
    const char* name;
    const char* mode; //< the child's: it never acknowledges the first request, or never answers it
    std::vector<std::string> options;
    bool inTheSend;
};

class KilledChild: public ::testing::TestWithParam<KilledDuring>
{
};

// A child killed while a frame's exchange waits for it: the exchange ends at once, as a failure;
// the frame queued behind goes on without the processor at once, and so does every frame after,
// without a turn. Nothing waits for the send's time-out or the reply's deadline.
TEST_P(KilledChild, EndsTheExchangeAndItsFramesGoOnAtOnce)
{
    const KilledDuring& c = GetParam();
    Peer peer(Transport::sharedMemory, c.mode, c.options);
    ASSERT_TRUE(peer.process);
    const auto child = static_cast<pid_t>(peer.process->childProcessId());
    // A signal to process 0 would go to the test's own process group.
    ASSERT_GT(child, 0);
    const milliseconds deadline = scaled(milliseconds(30000));
    std::promise<void> underWay;
    std::promise<void> queuedBehind;
    std::shared_future<void> behind = queuedBehind.get_future().share();
    std::promise<Clock::time_point> killed;
    std::promise<bool> answered;
    const auto kill = [&] {
        underWay.set_value();
        behind.wait();
        killed.set_value(Clock::now());
        ::kill(child, SIGKILL);
    };
    peer.process->submit(frameOf("gate", 1), ms(deadline), [&](ProcessorTurn turn) {
        ExternalProcess& process = *peer.process;
        bool replied = false;
        if (turn == ProcessorTurn::taken)
        {
            const SendOutcome sent = process.sendMessage(
                8,
                [&](std::span<uint8_t> into) {
                    std::fill(into.begin(), into.end(), uint8_t{1});
                    if (c.inTheSend)
                        kill();
                    return true;
                },
                true, ms(deadline));
            if (!c.inTheSend)
                kill();
            replied = sent == SendOutcome::sent && process.waitForOutput(ms(deadline)).ok;
            process.finishResponse();
        }
        answered.set_value(replied);
    });
    ASSERT_EQ(underWay.get_future().wait_for(deadline), std::future_status::ready) << "the first frame's turn never came";
    std::future<JobOutcome> waiting = submitFrame(peer, frameOf("yard", 1), deadline, numbered(8, 2));
    EXPECT_EQ(waiting.wait_for(milliseconds(0)), std::future_status::timeout) << "the frame did not wait its turn";
    queuedBehind.set_value();

    const Clock::time_point killedAt = killed.get_future().get();
    std::future<bool> ended = answered.get_future();
    const milliseconds bound = kStopPromise + scaled(milliseconds(100));
    ASSERT_EQ(ended.wait_for(bound), std::future_status::ready)
        << "the exchange outlived its child by " << std::chrono::duration_cast<milliseconds>(Clock::now() - killedAt).count()
        << " ms";
    EXPECT_FALSE(ended.get());
    ASSERT_EQ(waiting.wait_for(bound - (Clock::now() - killedAt)), std::future_status::ready)
        << "the frame queued behind waited on";
    EXPECT_EQ(waiting.get().turn, ProcessorTurn::skipped);

    ASSERT_TRUE(eventually([&] { return peer.process->childProcessId() == 0; }));
    std::future<JobOutcome> after = submitFrame(peer, frameOf("yard", 2), deadline, numbered(8, 3));
    ASSERT_EQ(after.wait_for(milliseconds(0)), std::future_status::ready) << "a frame waited for a processor that has exited";
    const JobOutcome outcome = after.get();
    EXPECT_EQ(outcome.turn, ProcessorTurn::skipped);
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());
    peer.process->waitIdle();
}

INSTANTIATE_TEST_SUITE_P(Waits, KilledChild,
    ::testing::Values(KilledDuring{"inTheSend", "late-ack", {"--delay-ms", "600000", "--delay-requests", "1"}, true},
        KilledDuring{"inTheReplyWait", "hang", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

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
