// Stopping the engines while frames are with a slow external processor.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "inference_road_fixture.h"
#include "processor_harness.h"
#include "yuv_test_frame.h"

namespace vyai::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What a stop promises: an exchange under way ends within this, however long its deadline.
constexpr milliseconds kStopPromise{100};

// A processor answering after 4.5 s of its 5 s deadline, with one frame in the exchange and
// the others, of a camera at a frame each 5 s, waiting for it: the stop ends the one and drops
// the others at once, instead of waiting for the answer and then for the waiters' own exchanges.
TEST(ProcessorStop, StoppingTheEnginesEndsTheExchangeAndTurnsTheWaiterAwayAtOnce)
{
    CapturedLog log;
    ProcessorChild slow({"--listen", "0", "--mode", "delay", "--delay-ms", "4500"}, {});
    const uint16_t port = slow.announcedPort();
    ASSERT_NE(port, 0);
    InferenceRoad road(4);
    std::filesystem::create_directories(road.root.path() / "preprocessors");
    std::ofstream(road.root.path() / "preprocessors" / "external_preprocessors.json")
        << R"([{"Name": "slow", "Port": )" << port << R"(, "Schedule": "TENSOR", "TimeoutMs": 5000}])";
    road.manager->initProcessors();
    ASSERT_TRUE(eventually([&] { return road.manager->processorsLoaded(); }));
    auto stage = InferenceRoad::stage(road.detector("m1", {{"red", {255, 0, 0}}}), {"red"});
    stage.externalPreprocessor = &road.manager->getExternalPreprocessors().at("slow");
    const auto settings = InferenceRoad::settingsOf({stage});
    // The engine's own wait for the runtime's output bounds its stop too; kept short here, so
    // that the stop measured is the processor's.
    InferenceEngineLimits limits;
    limits.retrieveTimeoutMs = 20;
    road.manager->setEngineLimits(limits);
    road.manager->startEngines(road.models);

    const YuvTestFrame picture(160, 96);
    const auto camera = InferenceRoad::camera("cam-1");
    for (int64_t frame = 1; frame <= 3; ++frame)
    {
        road.manager->sendInputMessage(vy::sdk::newRefCounted<TimedFrame<YuvHostFrame>>(frame * 5'000'000, picture),
            settings, camera, road.recorder("cam-1"));
    }
    // The first frame's exchange is under way; the others wait in the processor's queue.
    ASSERT_TRUE(eventually([&] { return log.count("Sending message to external postprocessor slow") == 1; }))
        << log.text();

    const auto stop = Clock::now();
    road.manager->stopEngines();
    const auto stopped = Clock::now() - stop;
    EXPECT_LT(stopped, kStopPromise + scaled(milliseconds(200)))
        << std::chrono::duration_cast<milliseconds>(stopped).count() << " ms";
    EXPECT_TRUE(log.contains("Warning! Processing stops; request to external process skipped. (processor slow, "))
        << "the waiting frame was not turned away: " << log.text();
    // Nothing of the processor's frames is left waiting or running past the stop.
    EXPECT_TRUE(road.manager->idle());
    EXPECT_EQ(road.manager->counts().droppedWhy.noEngine, 2u) << "the waiting frames were not dropped at the stop";
}

} // namespace
} // namespace vyai::test
