// An objects request with the frame, as the post-processor link sends it: written straight into
// the segment or the send buffer once the exchange is taken, and the frame never converted for a
// request turned away.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "inference/messages/objects_message.h"
#include "inference/processor_exchange.h"
#include "processor_peer.h"
#include "whole_objects_message.h"
#include "yuv_test_frame.h"

namespace vyai::test {
namespace {

using std::chrono::milliseconds;

/** One frame's objects request, asking for the frame; counts how often its pixels were converted. */
class FrameRequest
{
public:
    FrameRequest(int width, int height): m_host(width, height)
    {
        m_host.randomise(3);
        m_input.timestamp = 42;
        m_input.device = std::make_shared<DeviceAgentDetails_t>(DeviceAgentDetails_t{"cam", "camera"});
        m_input.frame = std::make_shared<VideoFrame>(m_host.view(), 1);
        m_declaration.ReceiveInputImage = true;
    }

    ObjectsRequestContent_t content() const { return {m_input, m_objects, m_events, m_declaration}; }

    /** Exchanges the request with `process` as a post-processor of that deadline; the reply's bytes when one came. */
    std::optional<std::vector<uint8_t>> exchange(ExternalProcess& process, milliseconds deadline)
    {
        const ObjectsRequest request(content(), [this](std::span<uint8_t> into) {
            ++conversions;
            return m_input.frame->writePixels(into);
        });
        Timer timer("test");
        std::optional<std::vector<uint8_t>> reply;
        exchangeWithProcessor({process, m_name, "postprocessor", static_cast<uint64_t>(deadline.count())},
            request.size().value_or(0), request.fill(), timer,
            [&](std::span<const uint8_t> bytes) { reply.emplace(bytes.begin(), bytes.end()); });
        return reply;
    }

    std::atomic<int> conversions{0};

private:
    YuvTestFrame m_host;
    InferenceInput_t m_input;
    const ObjectsByClass m_objects;
    const std::vector<ObjectsEvent_t> m_events{{"vy.e", "seen"}};
    ExternalPostprocessor_t m_declaration;
    const std::string m_name = "objects";
};

class ObjectsRequestExchange: public ::testing::TestWithParam<Transport>
{
};

// An echo shows what the processor got: the whole message, the frame's floats converted once.
TEST_P(ObjectsRequestExchange, TheProcessorGetsTheWholeMessage)
{
    Peer peer(GetParam(), "echo");
    ASSERT_TRUE(peer.process);
    FrameRequest frame(641, 361);
    const auto echoed = frame.exchange(*peer.process, scaled(milliseconds(5000)));
    ASSERT_TRUE(echoed);
    const auto whole = wholeObjectsMessage(frame.content());
    ASSERT_TRUE(whole);
    EXPECT_TRUE(std::equal(echoed->begin(), echoed->end(), whole->bytes().begin(), whole->bytes().end()));
    EXPECT_EQ(frame.conversions, 1);
}

INSTANTIATE_TEST_SUITE_P(Transports, ObjectsRequestExchange,
    ::testing::Values(Transport::sharedMemory, Transport::tcp),
    [](const auto& info) { return info.param == Transport::tcp ? "tcp" : "sharedMemory"; });

/** Holds the process's exchange from a thread of its own: a request sent, its reply awaited until the stop. */
class ExchangeHolder
{
public:
    explicit ExchangeHolder(ExternalProcess& process):
        m_process(process),
        m_thread([this] {
            const auto longDeadline = static_cast<uint32_t>(scaled(milliseconds(30000)).count());
            m_sent = m_process.sendMessage(numbered(8, 1), true, longDeadline) == SendOutcome::sent;
            if (m_sent)
                m_process.waitForOutput(longDeadline);
            m_process.finishResponse();
        })
    {
        EXPECT_TRUE(eventually([this] { return m_sent.load(); })) << "the holder's request was never sent";
    }

    ~ExchangeHolder()
    {
        m_process.stopExchanges();
        m_thread.join();
    }

    ExchangeHolder(const ExchangeHolder&) = delete;
    ExchangeHolder& operator=(const ExchangeHolder&) = delete;

private:
    ExternalProcess& m_process;
    std::atomic<bool> m_sent{false};
    std::thread m_thread;
};

// The frame is converted inside the exchange only: a request turned away, whether the processor
// is stopped, busy for the whole deadline or failing with another request in it, costs none.
TEST(ObjectsRequestExchange, ARequestTurnedAwayNeverConvertsTheFrame)
{
    enum class Refusal { stopped, busy, failing };
    const std::pair<Refusal, const char*> cases[] = {
        {Refusal::stopped, "stopped"}, {Refusal::busy, "busy"}, {Refusal::failing, "failing"}};
    for (const auto& [refusal, name]: cases)
    {
        SCOPED_TRACE(name);
        // Takes every request and never answers.
        LoopbackPeer peer([](int connection, int) {
            while (readFrame(connection))
            {
            }
        });
        auto process = makeExternalProcessTcp(peer.port());
        if (refusal == Refusal::failing)
        {
            // A reply not come in time: the processor has failed.
            ASSERT_EQ(process->sendMessage(numbered(8, 0)), SendOutcome::sent);
            EXPECT_FALSE(process->waitForOutput(1).ok);
        }
        std::optional<ExchangeHolder> holder;
        if (refusal == Refusal::stopped)
            process->stopExchanges();
        else
            holder.emplace(*process);
        FrameRequest frame(64, 48);
        EXPECT_FALSE(frame.exchange(*process, milliseconds(20)));
        EXPECT_EQ(process->refusedRequests(), 1u);
        EXPECT_EQ(frame.conversions, 0);
    }
}

} // namespace
} // namespace vyai::test
