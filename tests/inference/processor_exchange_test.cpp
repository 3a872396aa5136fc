#include "inference/processor_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "foundations/timer.h"
#include "inference/external_preprocessing.h"
#include "inference/external_processor_declarations.h"
#include "processor_peer.h"

namespace vyai::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

/** Writes one frame as a peer may: its length and its payload in two sends, Nagle's delay on. */
bool writeInTwoSends(int connection, const std::vector<uint8_t>& payload)
{
    const auto length = static_cast<uint32_t>(payload.size());
    return send(connection, &length, 4, MSG_NOSIGNAL) == 4
        && send(connection, payload.data(), payload.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(payload.size());
}

/** Echoes every frame of the connection in two sends. */
void echoInTwoSends(int connection)
{
    while (const auto request = readFrame(connection))
    {
        if (!writeInTwoSends(connection, *request))
            return;
    }
}

/** One exchange through the processor; the reply's bytes when it came. */
std::optional<std::vector<uint8_t>> exchangeThrough(ExternalProcess& process, const std::string& name,
    const char* kind, milliseconds deadline, const std::vector<uint8_t>& request)
{
    Timer timer("test");
    std::optional<std::vector<uint8_t>> reply;
    exchangeWithProcessor({process, name, kind, static_cast<uint64_t>(deadline.count())}, request.size(),
        copyOf(request), timer, [&](std::span<const uint8_t> bytes) { reply.emplace(bytes.begin(), bytes.end()); });
    return reply;
}

// A peer that writes the length and the payload apart waits for the acknowledgement of the
// first before it sends the second: a delayed one would cost every exchange about 40 ms.
TEST(ProcessorExchange, APeerWritingAFrameInTwoSendsIsAnsweredWithoutTheDelayedAcknowledgement)
{
    LoopbackPeer peer([](int connection, int) { echoInTwoSends(connection); });
    auto process = makeExternalProcessTcp(peer.port());
    const milliseconds deadline = scaled(milliseconds(2000));
    ASSERT_TRUE(exchangeThrough(*process, "two-sends", "postprocessor", deadline, numbered(64, 0)));
    constexpr int kExchanges = 12;
    std::vector<Clock::duration> times;
    for (int i = 1; i <= kExchanges; ++i)
    {
        const std::vector<uint8_t> request = numbered(64, static_cast<uint32_t>(i));
        const auto start = Clock::now();
        EXPECT_EQ(exchangeThrough(*process, "two-sends", "postprocessor", deadline, request), request);
        times.push_back(Clock::now() - start);
    }
    std::sort(times.begin(), times.end());
    EXPECT_LT(times[kExchanges / 2], scaled(milliseconds(10)))
        << "median exchange " << std::chrono::duration_cast<std::chrono::microseconds>(times[kExchanges / 2]).count()
        << " us";
}

// A buffer larger than the memory left fails that exchange alone, whichever side needed it:
// the next caller is served.
TEST(ProcessorExchange, AnAllocationFailureEndsTheExchangeAndTheNextCallerIsServed)
{
    struct Case
    {
        const char* buffer;
        size_t request; //< beyond the limit: the send buffer fails to allocate
        bool hugeReply; //< the peer announces a reply beyond the limit
    };
    const Case cases[] = {
        {"reply", 8, true},
        {"request", 2u << 20, false},
    };
    ExternalProcess::setReplyAllocationLimit(1u << 20);
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.buffer);
        CapturedLog log;
        LoopbackPeer peer([&c](int connection, int number) {
            if (number > 0 || !c.hugeReply)
                return echoInTwoSends(connection);
            const auto request = readFrame(connection);
            const uint32_t huge = 150000000;
            if (request && send(connection, &huge, 4, MSG_NOSIGNAL) == 4)
                readFrame(connection); // until the plug-in closes the connection
        });
        auto process = makeExternalProcessTcp(peer.port());
        const milliseconds deadline = scaled(milliseconds(2000));
        EXPECT_FALSE(exchangeThrough(*process, c.buffer, "postprocessor", deadline, numbered(c.request, 1)));
        const std::vector<uint8_t> next = numbered(8, 2);
        const auto start = Clock::now();
        EXPECT_EQ(exchangeThrough(*process, c.buffer, "postprocessor", deadline, next), next);
        EXPECT_LT(Clock::now() - start, deadline);
        EXPECT_TRUE(log.contains(std::string("Warning! Exchange with external processor failed: std::bad_alloc (processor ")
            + c.buffer + ", 1 times)"))
            << log.text();
    }
    ExternalProcess::setReplyAllocationLimit(UINT64_MAX);
}

/** How the plug-in makes an exchange with one kind of processor. */
enum class Exchange
{
    imagePreprocessor,
    tensorPreprocessor,
    objectsPostprocessor,
};

/** One request of the kind through the process, named `name`, with a deadline of 50 ms. */
void exchangeAs(Exchange kind, std::unique_ptr<ExternalProcess> process, const std::string& name)
{
    constexpr uint64_t kDeadlineMs = 50;
    if (kind == Exchange::objectsPostprocessor)
    {
        exchangeThrough(*process, name, "postprocessor", milliseconds(kDeadlineMs), numbered(8, 1));
        return;
    }
    ExternalPreprocessor_t record;
    record.Name = name;
    record.TimeoutMs = kDeadlineMs;
    record.schedule = kind == Exchange::imagePreprocessor ? kPreprocessImage : kPreprocessTensor;
    record.process = std::move(process);
    pipeline_stage_parameters_t stage;
    stage.externalPreprocessor = &record;
    const DeviceAgentDetails_t device{"00000000-0000-0000-0000-000000000001", "camera"};
    if (kind == Exchange::imagePreprocessor)
    {
        const VideoFrame frame(std::vector<uint8_t>(2 * 2 * 3 * sizeof(float)), 2, 2, 1);
        EXPECT_FALSE(runExternalImagePreprocessor(1, frame, stage, device));
        return;
    }
    float values[3]{1.0f, 2.0f, 3.0f};
    int32_t shape[2]{1, 3};
    Tensor_t tensor{const_cast<char*>("in"), TensorDataType_Float, 2, shape, sizeof values, values};
    const TensorSet_t tensors{0, 1, &tensor};
    EXPECT_FALSE(runExternalTensorPreprocessor(1, tensors, device, stage));
}

// Each exchange says what failed in its own words: an image pre-processor as a pre-processor;
// a tensor pre-processor as tensor post-processing does, and an objects post-processor.
TEST(ProcessorExchange, FailuresAreWarnedInTheProcessorKindsOwnWords)
{
    struct Case
    {
        Exchange kind;
        const char* name;
        bool listening;
        std::vector<std::string> lines; //< the warning first
    };
    const Case cases[] = {
        {Exchange::imagePreprocessor, "pre-a", false,
            {"Warning! Failed to send to preprocessor: pre-a (processor pre-a, 1 times)"}},
        {Exchange::imagePreprocessor, "pre-b", true,
            {"Warning! Timed out waiting for response from preprocessor: pre-b (processor pre-b, 1 times)",
                "Waiting for response from preprocessor pre-b"}},
        {Exchange::tensorPreprocessor, "tensor-pre", true,
            {"Warning: No response from objects postprocessor (processor tensor-pre, 1 times)",
                "Sending message to external postprocessor tensor-pre", "Waiting for response from postprocessor tensor-pre",
                "[Timer] TensorsPostprocessor::wait"}},
        {Exchange::objectsPostprocessor, "post-b", true,
            {"Warning: No response from objects postprocessor (processor post-b, 1 times)"}},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.lines.front());
        CapturedLog log;
        setTimingEnabled(true);
        // Reads the request and never answers.
        LoopbackPeer peer([](int connection, int) {
            while (readFrame(connection))
            {
            }
        });
        uint16_t closedPort = 0;
        close(boundLoopbackSocket(closedPort));
        exchangeAs(c.kind, makeExternalProcessTcp(c.listening ? peer.port() : closedPort), c.name);
        setTimingEnabled(false);
        for (const std::string& line: c.lines)
            EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
        // Only an image pre-processor's exchange speaks of a pre-processor.
        EXPECT_EQ(log.contains("external preprocessor"), c.kind == Exchange::imagePreprocessor) << log.text();
    }
}

} // namespace
} // namespace vyai::test
