#include "inference/external_process.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <thread>

#include <csignal>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QtGlobal>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "eventually.h"
#include "processor_harness.h"
#include "processor_peer.h"
#include "scoped_temp_directory.h"
#include "time_factor.h"

namespace vyai::test {
namespace {

bool waitForLog(const CapturedLog& log, const std::string& fragment)
{
    for (int i = 0; i < 250 && !log.contains(fragment); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return log.contains(fragment);
}

/**
 * Sends numbered requests, from 2 on and at most `attempts`, until three were answered;
 * expects every answer to be its own request's echo. The number answered.
 */
int ownAnswers(Peer& peer, uint32_t attempts)
{
    int answered = 0;
    for (uint32_t number = 2; number < attempts && answered < 3; ++number)
    {
        const std::vector<uint8_t> request = numbered(32, number);
        if (const auto reply = peer.exchange(request, 2000))
        {
            EXPECT_EQ(*reply, request);
            ++answered;
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return answered;
}

class ExternalProcessTransport: public ::testing::TestWithParam<Transport>
{
};

TEST_P(ExternalProcessTransport, RepliesComeBackWholeAcrossSizes)
{
    Peer peer(GetParam(), "echo");
    ASSERT_TRUE(peer.process);
    if (GetParam() == Transport::sharedMemory)
    {
        EXPECT_EQ(peer.segmentCount(), 4u);
    }
    uint32_t number = 0;
    for (const size_t size: {size_t{0}, size_t{1500}, size_t{640 * 640 * 3 * 4}, size_t{10}})
    {
        const std::vector<uint8_t> request = numbered(size, ++number);
        EXPECT_EQ(peer.exchange(request), request) << size;
    }
}

TEST_P(ExternalProcessTransport, ConcurrentCallersGetTheirOwnReplies)
{
    Peer peer(GetParam(), "echo");
    ASSERT_TRUE(peer.process);
    constexpr uint32_t kCallers = 4;
    constexpr int kReplies = 10;
    const auto deadline = static_cast<uint32_t>(scaled(std::chrono::milliseconds(5000)).count());
    std::latch ready(kCallers);
    std::atomic<int> mismatches{0};
    std::atomic<int> lostReplies{0};
    std::atomic<uint64_t> notSent{0};
    std::array<int, kCallers> own{};
    std::array<bool, kCallers> served{};
    std::vector<std::thread> callers;
    for (uint32_t caller = 0; caller < kCallers; ++caller)
        callers.emplace_back([&, caller] {
            ready.arrive_and_wait();
            // A caller that finds one exchange under way and one caller waiting goes on without
            // a reply, so each asks again until it has its replies. On a starved machine a send
            // may also fail when the child acknowledges it too late.
            uint32_t number = caller * 1000000;
            served[caller] = eventually(
                [&] {
                    const std::vector<uint8_t> request = numbered(64 + caller * 700, number++);
                    if (peer.process->sendMessage(request) != SendOutcome::sent)
                    {
                        ++notSent;
                        return false;
                    }
                    const ExternalProcessReply reply = peer.process->waitForOutput(deadline);
                    if (!reply.ok)
                        ++lostReplies;
                    else if (std::equal(request.begin(), request.end(), reply.data, reply.data + reply.length))
                        ++own[caller];
                    else
                        ++mismatches;
                    peer.process->finishResponse();
                    return own[caller] == kReplies;
                },
                std::chrono::seconds(30));
        });
    for (std::thread& caller: callers)
        caller.join();
    EXPECT_EQ(mismatches, 0);
    // A request the exchange took always has its reply come back to its own caller.
    EXPECT_EQ(lostReplies, 0);
    for (uint32_t caller = 0; caller < kCallers; ++caller)
        EXPECT_TRUE(served[caller]) << "caller " << caller << " got " << own[caller] << " of its replies";
    EXPECT_LE(peer.process->refusedRequests(), notSent.load());
}

TEST_P(ExternalProcessTransport, LateReplyIsNeverTakenAsALaterAnswer)
{
    Peer peer(GetParam(), "delay", {"--delay-ms", "500", "--delay-requests", "1"});
    ASSERT_TRUE(peer.process);
    EXPECT_FALSE(peer.exchange(numbered(32, 1), 100));
    EXPECT_EQ(ownAnswers(peer, 60), 3);
}

TEST_P(ExternalProcessTransport, OversizeReplyIsRejected)
{
    CapturedLog log;
    Peer peer(GetParam(), "oversize");
    ASSERT_TRUE(peer.process);
    EXPECT_FALSE(peer.exchange(numbered(100, 1)));
    EXPECT_FALSE(peer.exchange(numbered(100, 2)));
    EXPECT_TRUE(log.contains(GetParam() == Transport::tcp ? "announced a reply of 4294967280 bytes"
                                                           : "announced 65636 bytes"));
}

TEST_P(ExternalProcessTransport, CrashEndsTheExchange)
{
    CapturedLog log;
    Peer peer(GetParam(), "crash");
    ASSERT_TRUE(peer.process);
    EXPECT_FALSE(peer.exchange(numbered(8, 1), 2000));
    EXPECT_FALSE(peer.exchange(numbered(8, 2), 500));
    if (GetParam() == Transport::sharedMemory)
    {
        EXPECT_TRUE(waitForLog(log, "ERROR: External process crashed! Signal: 6 (Aborted)"));
    }
}

TEST(ExternalProcess, AnExitedChildIsNotWaitedFor)
{
    CapturedLog log;
    Peer peer(Transport::sharedMemory, "crash");
    ASSERT_TRUE(peer.process);
    constexpr uint32_t kLongDeadlineMs = 60000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(peer.exchange(numbered(8, 1), kLongDeadlineMs));
    EXPECT_LT(std::chrono::steady_clock::now() - start, scaled(std::chrono::seconds(10)))
        << "the reply of a child that crashed was waited for";
    ASSERT_TRUE(eventually([&] { return peer.process->childProcessId() == 0; }));
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(peer.exchange(numbered(8, 2), kLongDeadlineMs));
    EXPECT_FALSE(peer.exchange(numbered(8, 3), kLongDeadlineMs));
    EXPECT_LT(std::chrono::steady_clock::now() - again, scaled(std::chrono::seconds(1)));
    EXPECT_EQ(peer.process->refusedRequests(), 2u);
    EXPECT_EQ(log.count("Warning! External process has exited; request skipped."), 1) << "not grouped";
}

TEST_P(ExternalProcessTransport, HungPeerCostsATimeOutAndShutDownStillEnds)
{
    Peer peer(GetParam(), "hang");
    ASSERT_TRUE(peer.process);
    EXPECT_FALSE(peer.exchange(numbered(8, 1), 200));
    EXPECT_FALSE(peer.exchange(numbered(8, 2), 200));
}

INSTANTIATE_TEST_SUITE_P(Transports, ExternalProcessTransport,
    ::testing::Values(Transport::sharedMemory, Transport::tcp),
    [](const auto& info) { return info.param == Transport::tcp ? "tcp" : "sharedMemory"; });

TEST(ExternalProcess, SegmentNamesAreGoneOnceTheChildHasThemOpenAndGrowingStillWorks)
{
    Peer peer(Transport::sharedMemory, "echo");
    ASSERT_TRUE(peer.process);
    ASSERT_EQ(peer.segmentCount(), 4u);
    const std::vector<uint8_t> first = numbered(16, 1);
    ASSERT_EQ(peer.exchange(first), first);
    // A crash of either side from now on leaves nothing in the shared-memory folder.
    for (const std::string& name: peer.segments())
        EXPECT_FALSE(segmentExists(name)) << name;
    // Both sides grow the unnamed segments through their open handles.
    const std::vector<uint8_t> large = numbered(640 * 640 * 3 * 4, 2);
    EXPECT_EQ(peer.exchange(large), large);
}

// An acknowledgement past the deadline puts the link out of step for a while only: once it
// has come, the late request's reply is dropped and every later request gets its own answer.
TEST(ExternalProcess, AChildThatAcknowledgedLateIsUsedAgainOnceInStep)
{
    CapturedLog log;
    Peer peer(Transport::sharedMemory, "late-ack", {"--delay-ms", "1500", "--delay-requests", "1"});
    ASSERT_TRUE(peer.process);
    EXPECT_FALSE(peer.exchange(numbered(32, 1)));
    EXPECT_EQ(ownAnswers(peer, 200), 3);
    EXPECT_TRUE(log.contains("acknowledged late and answers again"));
}

// A child that does not exit on request, because it ignores the request and termination or
// because it is stopped, is killed, and the log says so once, naming it and the wait.
TEST(ExternalProcess, ChildNotExitingOnRequestIsKilledAndTheLogSaysSo)
{
    for (const char* mode: {"ignore-termination", "stopped"})
    {
        SCOPED_TRACE(mode);
        CapturedLog log;
        {
            Peer peer(Transport::sharedMemory, mode == std::string("stopped") ? "echo" : mode);
            ASSERT_TRUE(peer.process);
            EXPECT_TRUE(peer.exchange(numbered(8, 1)));
            if (mode == std::string("stopped"))
            {
                const auto child = static_cast<pid_t>(peer.process->childProcessId());
                // A signal to process 0 would stop the test's own process group.
                ASSERT_GT(child, 0) << log.text();
                ASSERT_EQ(kill(child, SIGSTOP), 0);
            }
        }
        EXPECT_TRUE(log.contains("terminating forcefully"));
        EXPECT_EQ(log.count("External process " + processorProgram() + " did not exit within "), 1) << log.text();
        EXPECT_TRUE(log.contains("ms of the exit request and was killed.")) << log.text();
        EXPECT_FALSE(log.contains("crashed")) << "the plug-in's own kill told as a crash: " << log.text();
    }
}

// How a child ended is told as it was: its exit code, a fault of its own, or a signal from
// elsewhere (a stopped child cannot end by itself), never a signal number as an exit code.
TEST(ExternalProcess, HowAChildEndedIsLoggedAsItWas)
{
    ScopedTempDirectory folder;
    const std::filesystem::path exits3 = folder.file("exits-3.sh");
    std::ofstream(exits3) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(exits3, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    struct Case
    {
        const char* name;
        std::string program;
        const char* mode;
        std::function<void(pid_t)> end;
        std::string logged;
    };
    const Case cases[] = {
        {"exit code", exits3.string(), "echo", [](pid_t) {}, "ERROR: External process crashed! Exit code: 3\n"},
        {"abort", processorProgram(), "crash", {}, "ERROR: External process crashed! Signal: 6 (Aborted)\n"},
        {"hang-up while stopped", processorProgram(), "echo",
            [](pid_t child) {
                // A signal to process 0 would go to the test's own process group.
                ASSERT_GT(child, 0) << "the child ended at once";
                // What the kernel sends a stopped child whose process group is orphaned.
                kill(child, SIGSTOP);
                kill(child, SIGHUP);
                kill(child, SIGCONT);
            },
            "External process " + processorProgram() + " was ended by signal 1 (Hangup), which the plug-in did not send."},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        auto process = makeExternalProcess(c.program, "", {"--mode", c.mode}, QProcessEnvironment());
        ASSERT_TRUE(process);
        const auto child = static_cast<pid_t>(process->childProcessId());
        if (c.end)
            c.end(child);
        else
        {
            ASSERT_TRUE(eventually([&] { return process->isReady(); }));
            process->sendMessage(numbered(8, 1), false);
        }
        EXPECT_TRUE(eventually([&] { return process->childProcessId() == 0; }));
        process.reset();
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(log.count("ERROR: External process crashed!") + log.count("which the plug-in did not send"), 1)
            << log.text();
        EXPECT_FALSE(log.contains("already exited gracefully")) << log.text();
    }
}

// A child that fails every frame the same way is warned about once a second, with the count.
TEST(ExternalProcess, AFailingChildIsWarnedAboutOnceASecondWithTheCount)
{
    struct Case
    {
        const char* mode;
        std::vector<std::string> options;
        const char* warning;
        uint64_t occurrences; //< of the 60 requests: the first of a hung child fails otherwise
    };
    const Case cases[] = {
        {"never-ready", {}, "Warning! External process not ready yet (processor ", 60},
        {"hang", {}, "Warning! External process has not answered an earlier request yet; request skipped. (processor ",
            59},
        {"late-ack", {"--delay-ms", "600000"},
            "Warning! External process stopped answering; request skipped. (processor ", 59},
    };
    constexpr uint32_t kFrames = 60;
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.mode);
        CapturedLog log;
        Peer peer(Transport::sharedMemory, c.mode, c.options);
        ASSERT_TRUE(peer.process);
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t frame = 0; frame < kFrames; ++frame)
            EXPECT_FALSE(peer.exchange(numbered(8, frame), 20));
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        const int lines = log.count(c.warning);
        EXPECT_GE(lines, 1) << log.text();
        EXPECT_LE(lines, 1 + static_cast<int>(seconds)) << log.text();
        // The count still held when the requests stop is written too, with no request to carry it.
        EXPECT_TRUE(eventually([&] { return log.groupedTimes(c.warning) == c.occurrences; }, std::chrono::milliseconds(2500)))
            << log.groupedTimes(c.warning) << " of " << c.occurrences << ":\n" << log.text();
    }
}

// A TCP peer that fails every frame the same way is warned about once a second, with the count:
// a peer that is down makes every frame a probe.
TEST(ExternalProcess, AFailingTcpPeerIsWarnedAboutOnceASecondWithTheCount)
{
    struct Case
    {
        const char* name;
        LoopbackPeer::Serve serve; //< none: nothing listens
        std::string warning;
    };
    const Case cases[] = {
        {"nothing listening", nullptr, "Warning! Could not connect to external process at port: "},
        {"closes without a reply", [](int connection, int) { readFrame(connection); },
            "Warning! Failed to receive header from external process! (processor at port "},
        {"announces too much",
            [](int connection, int) {
                const uint32_t huge = 0xFFFFFFF0;
                if (readFrame(connection) && send(connection, &huge, 4, MSG_NOSIGNAL) == 4)
                    readFrame(connection); // until the plug-in closes the connection
            },
            "Warning! External process announced a reply of 4294967280 bytes; connection closed. (processor at port "},
        {"cuts the reply short",
            [](int connection, int) {
                const uint32_t length = 100;
                if (readFrame(connection) && send(connection, &length, 4, MSG_NOSIGNAL) == 4)
                    send(connection, "partial", 7, MSG_NOSIGNAL);
            },
            "Warning! TCP read error from external process. (processor at port "},
    };
    constexpr uint32_t kFrames = 20;
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        std::optional<LoopbackPeer> peer;
        uint16_t port = 0;
        if (c.serve)
            port = peer.emplace(c.serve).port();
        else
            close(boundLoopbackSocket(port));
        auto process = makeExternalProcessTcp(port);
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t frame = 0; frame < kFrames; ++frame)
        {
            if (process->sendMessage(numbered(8, frame)) == SendOutcome::sent)
            {
                EXPECT_FALSE(process->waitForOutput(static_cast<uint32_t>(scaled(std::chrono::milliseconds(2000)).count())).ok);
            }
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        const int lines = log.count(c.warning);
        EXPECT_GE(lines, 1) << log.text();
        EXPECT_LE(lines, 1 + static_cast<int>(seconds)) << log.text();
        EXPECT_TRUE(log.contains(c.warning + (c.serve ? "" : std::to_string(port) + " (processor at port ")))
            << log.text();
        process.reset();
    }
}

// A child that loads for seconds before it announces itself is used from then on; until then
// each frame goes on at once.
TEST(ExternalProcess, AChildReadyLateAnswersTheFramesAfterItAnnouncedItself)
{
    CapturedLog log;
    ScopedTempDirectory directory;
    const auto readyAfter = scaled(std::chrono::milliseconds(2500));
    const std::filesystem::path script = directory.path() / "late_processor.sh";
    std::ofstream(script) << "#!/bin/sh\nsleep " << readyAfter.count() / 1000.0 << "\nexec '" << processorProgram()
                          << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto process = makeExternalProcess(script.string(), "", {"--mode", "echo"}, QProcessEnvironment());
    ASSERT_TRUE(process);
    const auto exchange = [&](uint32_t number) {
        const std::vector<uint8_t> request = numbered(16, number);
        if (process->sendMessage(request) != SendOutcome::sent)
            return false;
        const ExternalProcessReply reply = process->waitForOutput(static_cast<uint32_t>(scaled(std::chrono::milliseconds(5000)).count()));
        const bool own = reply.ok && std::equal(request.begin(), request.end(), reply.data, reply.data + reply.length);
        process->finishResponse();
        return own;
    };
    const auto start = std::chrono::steady_clock::now();
    uint32_t number = 0;
    auto slowestEarly = std::chrono::steady_clock::duration::zero();
    // Frames at about 50 a second until the child answers one.
    const bool answered = eventually(
        [&] {
            const auto sent = std::chrono::steady_clock::now();
            if (exchange(++number))
                return true;
            slowestEarly = std::max(slowestEarly, std::chrono::steady_clock::now() - sent);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the frame rate, not a wait for an event
            return false;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(answered) << log.text();
    EXPECT_GE(std::chrono::steady_clock::now() - start, readyAfter / 2) << "answered before it could be ready";
    EXPECT_LT(slowestEarly, scaled(std::chrono::milliseconds(100))) << "a frame waited for the child to be ready";
    EXPECT_GT(number, 10u);
    for (uint32_t frame = 0; frame < 10; ++frame)
        EXPECT_TRUE(exchange(++number)) << frame;
    EXPECT_LE(log.count("Warning! External process not ready yet"), 2 + static_cast<int>(readyAfter.count() / 1000));
}

TEST(ExternalProcess, MissingProgramDoesNotStart)
{
    CapturedLog log;
    EXPECT_FALSE(makeExternalProcess("/nonexistent/vyprocessor", "", {}, QProcessEnvironment()));
    EXPECT_TRUE(log.contains("ERROR: Failed to start external process (file not found or no permissions)"));
    EXPECT_FALSE(log.contains("External process already exited")) << log.text();
}

TEST(ExternalProcess, LogFileTakesTheChildsOutput)
{
    ScopedTempDirectory directory;
    const std::string logFile = (directory.path() / "processor.log").string();
    {
        std::ofstream(logFile) << "old run\n";
        // An unknown mode makes the child print its usage and end.
        auto process = makeExternalProcess(processorProgram(), logFile, {"--mode", "nonsense"}, QProcessEnvironment());
        ASSERT_TRUE(process);
        for (int i = 0; i < 250 && process->childProcessId() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string text = readFile(logFile);
    EXPECT_EQ(text.find("old run"), std::string::npos);
    EXPECT_NE(text.find("unknown mode nonsense"), std::string::npos);
}

std::atomic<int> g_qtMessages{0};

TEST(ExternalProcess, OutputGoingToALogFileIsNeverReadBack)
{
    ScopedTempDirectory directory;
    g_qtMessages = 0;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++g_qtMessages; });
    {
        auto process = makeExternalProcess(processorProgram(), (directory.path() / "processor.log").string(),
            {"--mode", "echo"}, QProcessEnvironment());
        ASSERT_TRUE(process);
        // The watcher polls the child every 20 ms while it runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_qtMessages, 0);
}

TEST(ExternalProcess, TcpPortsOutsideTheRangeAreRejected)
{
    CapturedLog log;
    for (const uint32_t port: {0u, 65536u, 70000u})
    {
        auto process = makeExternalProcessTcp(port);
        EXPECT_EQ(process->sendMessage(numbered(8, 1)), SendOutcome::failed);
        EXPECT_TRUE(log.contains("Could not connect to external process at port: " + std::to_string(port)));
    }
}

TEST(ExternalProcess, TcpPeerNotListeningFailsTheRequest)
{
    uint16_t port = 0;
    const int probe = boundLoopbackSocket(port);
    ASSERT_GE(probe, 0);
    close(probe);
    auto process = makeExternalProcessTcp(port);
    EXPECT_EQ(process->sendMessage(numbered(8, 1)), SendOutcome::failed);
    EXPECT_FALSE(process->waitForOutput(100).ok);
}

TEST(ExternalProcess, TcpPeerThatStopsReadingFailsEachRequestAndFreesTheExchange)
{
    CapturedLog log;
    Peer peer(Transport::tcp, "stop-reading", {"--stop-after", "1"});
    ASSERT_TRUE(peer.process);
    ASSERT_TRUE(peer.exchange(numbered(8, 1)));
    // Larger than what the loopback buffers take, so the send itself has to wait on the peer.
    // Made before the callers start, so that the second comes while the first one's send waits.
    const size_t large = 64u << 20;
    const std::vector<uint8_t> requests[] = {numbered(large, 2), numbered(large, 3)};
    const std::string skipped = "is busy with another request; request skipped.";
    // On a loaded machine the second caller may come only once the first one's send has failed;
    // it then sends and fails on its own, and the pair is tried again (each time on a new
    // connection the peer never reads from).
    for (int round = 0; round < 5 && !log.contains(skipped); ++round)
    {
        auto first = std::async(std::launch::async, [&] { return peer.process->sendMessage(requests[0]); });
        auto queued = std::async(std::launch::async, [&] { return peer.process->sendMessage(requests[1]); });
        ASSERT_EQ(first.wait_for(scaled(std::chrono::seconds(30))), std::future_status::ready)
            << "send never ended";
        ASSERT_EQ(queued.wait_for(scaled(std::chrono::seconds(30))), std::future_status::ready)
            << "caller stayed queued";
        EXPECT_NE(first.get(), SendOutcome::sent);
        EXPECT_NE(queued.get(), SendOutcome::sent);
    }
    EXPECT_TRUE(log.contains("Could not send input message to external process at port"));
    EXPECT_TRUE(log.contains("connection closed"));
    // Whichever went second found the first one's exchange under way and went on at once.
    EXPECT_TRUE(log.contains(skipped));
}

} // namespace
} // namespace vyai::test
