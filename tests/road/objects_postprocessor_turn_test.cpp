// An output that its objects post-processor cannot take is dropped whole: the scene analytics
// it would have run (tracks, counts, dumping records) have not moved on for it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vy/sdk/analytics/helpers/event_metadata_packet.h>
#include <vy/sdk/analytics/helpers/object_metadata_packet.h>

#include "captured_log.h"
#include "inference/messages/message_reader.h"
#include "inference/messages/message_writer.h"
#include "inference_road_fixture.h"
#include "processor_peer.h"
#include "yuv_test_frame.h"

namespace vyai::test {
namespace {

constexpr uint8_t kRedY = 81, kRedU = 90, kRedV = 240;
constexpr int64_t kPeriodUs = 100000;
constexpr int64_t kDumpingThresholdUs = 1000000;
constexpr const char* kDumping = "vy.vyai.dumping";

/** An objects request as the processor saw it. */
struct SeenRequest
{
    int64_t timestampUs = 0;
    std::vector<std::string> events;
};

/**
 * An objects post-processor on loopback that answers each request with the request's own events,
 * and holds the answer to the frame of `held` until `release`. Released at the latest when it goes.
 */
class EchoingPostprocessor
{
public:
    EchoingPostprocessor(): m_peer([this](int connection, int) { serve(connection); }) {}

    ~EchoingPostprocessor() { release(); }

    uint16_t port() const { return m_peer.port(); }

    void hold(int64_t timestampUs) { m_held = timestampUs; }

    void release()
    {
        std::call_once(m_releasedOnce, [this] { m_release.set_value(); });
    }

    std::vector<SeenRequest> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    bool saw(int64_t timestampUs)
    {
        for (const SeenRequest& request: requests())
        {
            if (request.timestampUs == timestampUs)
                return true;
        }
        return false;
    }

private:
    void serve(int connection)
    {
        while (const auto request = readFrame(connection))
        {
            MessageReader reader;
            if (!reader.parse(request->data(), request->size()))
                return;
            SeenRequest seen{reader.integer(reader.find(reader.root(), "Timestamp")), {}};
            MessageWriter reply;
            const auto events = reader.arrayItems(reader.find(reader.root(), "Events"));
            reply.map(2);
            reply.str("Objects");
            reply.map(0);
            reply.str("Events");
            reply.array(static_cast<uint32_t>(events.size()));
            for (const msgpack_object& event: events)
            {
                seen.events.emplace_back(reader.str(reader.find(&event, "ID")));
                reply.map(2);
                reply.str("ID");
                reply.str(reader.str(reader.find(&event, "ID")));
                reply.str("Description");
                reply.str(reader.str(reader.find(&event, "Description")));
            }
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(seen);
            }
            if (seen.timestampUs == m_held.load())
                m_released.wait();
            const auto bytes = reply.finish("Error: the test's reply could not be written\n");
            const auto length = static_cast<uint32_t>(bytes ? bytes->bytes().size() : 0);
            if (!bytes || send(connection, &length, 4, MSG_NOSIGNAL) != 4
                || send(connection, bytes->bytes().data(), length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
                return;
        }
    }

    std::atomic<int64_t> m_held{-1};
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::once_flag m_releasedOnce;
    std::mutex m_mutex;
    std::vector<SeenRequest> m_requests; //< guarded by m_mutex
    LoopbackPeer m_peer; //< last: its thread goes first
};

/** What the camera's completion was handed: frames with objects, and each event with its frame. */
class Answers
{
public:
    MetadataCompletion completion()
    {
        return [this](vy::sdk::Ptr<vy::sdk::analytics::ObjectMetadataPacket> objects,
                   vy::sdk::Ptr<vy::sdk::analytics::EventMetadataPacket> events,
                   std::vector<vy::sdk::Ptr<vy::sdk::analytics::ObjectTrackBestShotPacket>>) {
            std::lock_guard lock(m_mutex);
            if (objects && objects->count() > 0)
                m_objectFrames.push_back(objects->timestampUs());
            for (int32_t i = 0; events && i < events->count(); ++i)
            {
                const auto item = vy::sdk::toPtr(static_cast<const vy::sdk::analytics::IEventMetadata*>(events->at(i)));
                m_events.emplace_back(events->timestampUs(), item->typeId());
            }
        };
    }

    std::vector<int64_t> objectFrames()
    {
        std::lock_guard lock(m_mutex);
        return m_objectFrames;
    }

    /** The frames whose packets carried an event of the type. */
    std::vector<int64_t> framesWith(const std::string& typeId)
    {
        std::lock_guard lock(m_mutex);
        std::vector<int64_t> frames;
        for (const auto& [frame, type]: m_events)
        {
            if (type == typeId)
                frames.push_back(frame);
        }
        return frames;
    }

private:
    std::mutex m_mutex;
    std::vector<int64_t> m_objectFrames; //< guarded by m_mutex
    std::vector<std::pair<int64_t, std::string>> m_events; //< guarded by m_mutex
};

// A standing object's dumping alarm falls due on a frame the post-processor is too busy to take
// (the frame before is still in its exchange). That frame is dropped, and the alarm comes with
// the next frame that goes on, not only after the alarm's re-report interval of 5 s.
TEST(ObjectsPostprocessorTurn, AnAlarmDueOnAnOutputDroppedAsBusyComesWithTheNextOne)
{
    CapturedLog log(1);
    EchoingPostprocessor processor;
    InferenceRoad road;
    const std::filesystem::path folder = road.root.path() / "postprocessors";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "external_postprocessors.json")
        << R"([{"Name": "echo", "Port": )" << processor.port() << R"(, "TimeoutMs": )"
        << scaled(std::chrono::milliseconds(20000)).count() << "}]";
    road.manager->initProcessors();
    ASSERT_TRUE(eventually([&] { return road.manager->processorsLoaded(); }));
    auto stage = InferenceRoad::stage(road.detector("m1", {{"red", {255, 0, 0}}}), {"red"});
    stage.dumping = StageDumping_t{true, "red", kDumpingThresholdUs};
    const auto alone = InferenceRoad::settingsOf({stage});
    stage.externalPostprocessor = &road.manager->getExternalPostprocessors().at("echo");
    // The processor joins the camera's pipeline later (as a user adding it would): its first
    // exchange is then the frame held, and nothing it learned makes the next frame wait for it.
    const auto withProcessor = InferenceRoad::settingsOf({stage});
    road.seeStopsAtOnce();
    road.manager->startEngines(road.models);

    YuvTestFrame picture(160, 96);
    picture.fill(40, 24, 80, 56, kRedY, kRedU, kRedV);
    Answers answers;
    const auto camera = InferenceRoad::camera("yard");
    const auto push = [&](int64_t timestampUs, const std::shared_ptr<DeviceAgentSettings_t>& settings) {
        road.manager->sendInputMessage(
            vy::sdk::newRefCounted<TimedFrame<YuvHostFrame>>(timestampUs, picture), settings, camera,
            answers.completion());
    };
    const auto pushAndWait = [&](int64_t timestampUs, const std::shared_ptr<DeviceAgentSettings_t>& settings) {
        push(timestampUs, settings);
        return eventually([&] { return road.manager->idle(); });
    };

    // The box is reported once tracked for a while; from that frame on it stands still.
    // A camera's clock: microseconds since the epoch.
    int64_t timestampUs = 1'700'000'000'000'000;
    for (int frame = 0; frame < 20 && answers.objectFrames().empty(); ++frame, timestampUs += kPeriodUs)
        ASSERT_TRUE(pushAndWait(timestampUs, alone)) << log.text();
    ASSERT_FALSE(answers.objectFrames().empty()) << "the box was never reported: " << log.text();
    const int64_t standingSince = answers.objectFrames().front();
    for (; timestampUs < standingSince + kDumpingThresholdUs - kPeriodUs; timestampUs += kPeriodUs)
        ASSERT_TRUE(pushAndWait(timestampUs, alone)) << log.text();

    // Just short of the threshold: in the processor's exchange, held there.
    const int64_t held = standingSince + kDumpingThresholdUs - 1;
    processor.hold(held);
    push(held, withProcessor);
    ASSERT_TRUE(eventually([&] { return processor.saw(held); })) << log.text();
    // At the threshold, a microsecond later: its turn could not come within its wait.
    const int64_t dropped = standingSince + kDumpingThresholdUs;
    push(dropped, withProcessor);
    ASSERT_TRUE(eventually([&] { return road.manager->counts().outputsDropped == 1; })) << log.text();
    processor.release();
    ASSERT_TRUE(eventually([&] { return road.manager->idle(); })) << log.text();
    const int64_t next = dropped + kPeriodUs;
    ASSERT_TRUE(pushAndWait(next, withProcessor)) << log.text();

    road.manager->stopEngines();
    EXPECT_EQ(answers.framesWith(kDumping), std::vector<int64_t>{next}) << log.text();
    const std::vector<SeenRequest> requests = processor.requests();
    ASSERT_EQ(requests.size(), 2u) << "the dropped frame reached the processor";
    EXPECT_EQ(requests[0].timestampUs, held);
    EXPECT_EQ(std::count(requests[0].events.begin(), requests[0].events.end(), kDumping), 0);
    EXPECT_EQ(requests[1].timestampUs, next);
    EXPECT_EQ(std::count(requests[1].events.begin(), requests[1].events.end(), kDumping), 1);
    const InferenceCounts_t counts = road.manager->counts();
    EXPECT_EQ(counts.admitted, counts.inferred + counts.outputsDropped);
}

} // namespace
} // namespace vyai::test
