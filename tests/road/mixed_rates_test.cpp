// Cameras of different frame rates on one engine, each camera on a thread of its own at its own
// rate from a random phase, as a site runs them: with room to spare, nobody gives way; an
// overloaded engine gives each camera what it asks or an equal share, whichever is less.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "equal_share.h"
#include "inference_road_fixture.h"
#include "time_factor.h"
#include "yuv_test_frame.h"

namespace vyai::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kRedY = 81, kRedU = 90, kRedV = 240;

struct MixedCase
{
    const char* name;
    std::vector<Rate_t> rates;
    uint32_t latencyMs; //< the stand-in runtime's time per inference, one after another
    bool together = false; //< every camera's frames at the same instants, as cameras started together send them
};

void PrintTo(const MixedCase& c, std::ostream* out)
{
    *out << c.name;
}

struct MixedRun
{
    InferenceCounts_t counts;
    std::map<std::string, double> asked; //< frames a second, per camera
    std::map<std::string, size_t> answered; //< frames answered with objects, per camera
    double seconds = 0;
};

/**
 * The cameras' full-HD frames for `seconds`, each camera on its own thread, at its own rate from a
 * random phase or all from the same instant.
 */
MixedRun runMixed(const MixedCase& c, std::chrono::seconds seconds)
{
    InferenceRoad road;
    road.setRuntimeArgs(R"("latency_ms": ")" + std::to_string(c.latencyMs) + R"(")");
    const auto settings = InferenceRoad::settingsOf({InferenceRoad::stage(road.detector("m1", {{"red", {255, 0, 0}}}), {"red"})});
    road.manager->startEngines(road.models);
    YuvTestFrame picture(1920, 1080);
    picture.fill(640, 360, 960, 600, kRedY, kRedU, kRedV);

    MixedRun run;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    std::vector<std::thread> cameras;
    const auto start = Clock::now() + std::chrono::milliseconds(100);
    const auto end = start + seconds;
    for (const Rate_t& rate: c.rates)
    {
        // A slower build offers fewer frames: its own pace, not the machine's.
        const double fps = rate.fps / timeFactor();
        for (int camera = 0; camera < rate.cameras; ++camera)
        {
            const std::string name = "camera" + std::to_string(cameras.size());
            run.asked[name] = fps;
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / fps));
            const auto first =
                start + std::chrono::duration_cast<Clock::duration>(period * (c.together ? 0.0 : phase(random)));
            cameras.emplace_back([&, name, period, first] {
                const auto details = InferenceRoad::camera(name);
                const auto recorder = road.recorder(name);
                for (int64_t frame = 0; first + frame * period < end; ++frame)
                {
                    std::this_thread::sleep_until(first + frame * period);
                    const int64_t timestampUs = std::chrono::duration_cast<std::chrono::microseconds>(frame * period).count();
                    road.manager->sendInputMessage(
                        vy::sdk::newRefCounted<TimedFrame<YuvHostFrame>>(timestampUs, picture), settings, details, recorder);
                }
            });
        }
    }
    for (std::thread& camera: cameras)
        camera.join();
    EXPECT_TRUE(eventually([&] { return road.manager->idle(); }));
    road.manager->stopEngines();
    run.counts = road.manager->counts();
    run.seconds = static_cast<double>(seconds.count());
    std::map<std::string, std::set<int64_t>> frames;
    for (const AnsweredObject& object: road.answered())
        frames[object.camera].insert(object.timestampUs);
    for (const auto& [name, timestamps]: frames)
        run.answered[name] = timestamps.size();
    return run;
}

class RoomToSpare: public ::testing::TestWithParam<MixedCase>
{
};

// A runtime answering at once has room for every camera: no frame is turned away while the
// engine has room, whatever the cameras' rates, but while the machine holds the engine up.
TEST_P(RoomToSpare, NobodyGivesWay)
{
    CapturedLog log(1);
    const MixedRun run = runMixed(GetParam(), std::chrono::seconds(10));
    std::cout << GetParam().name << ": admitted " << run.counts.admitted << ", dropped " << run.counts.dropped
              << " (engine not ready " << run.counts.droppedWhy.engineNotReady << ", giving way " << run.counts.gaveWay
              << ")\n";
    EXPECT_GT(run.counts.admitted, 0u);
    // A loaded machine may stall the runtime a moment, or keep the inputs let through from the
    // engine a while: the engine is short of places then, and the cameras served less go first,
    // as in any overload. A few frames in a hundred at most (59% gave way, when the cameras took
    // turns with room for all). A sanitizer build beside a full suite stalls again and again,
    // and its engine is short for good parts of the run.
    if (atThePlainBuildsPace())
    {
        EXPECT_LE(run.counts.gaveWay, run.counts.admitted / 50);
    }
}

INSTANTIATE_TEST_SUITE_P(MixedRates, RoomToSpare,
    ::testing::Values(MixedCase{"FortyEightAt1AndFourAt25", {{48, 1}, {4, 25}}, 0},
        MixedCase{"ThirtyTwoAt2AndEightAt10", {{32, 2}, {8, 10}}, 0},
        MixedCase{"TwentyFourAt5AndEightAt15", {{24, 5}, {8, 15}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Cameras started together send their frames at the same instants: 52 frames come at once every
// second, more than the engine's 8 places. The cameras served least take the places there are,
// and between the bursts the engine has room for every frame: the cameras at 25 fps keep all but
// their frames of the bursts. (They gave way between the bursts for whole seconds, to cameras seen
// once whose next frame nobody could tell, and kept half their frames.)
TEST(MixedRates, BetweenTheBurstsOfFramesThatComeTogetherNobodyGivesWay)
{
    CapturedLog log(1);
    const MixedCase c{"TogetherFortyEightAt1AndFourAt25", {{48, 1}, {4, 25}}, 0, true};
    const MixedRun run = runMixed(c, std::chrono::seconds(10));
    std::cout << c.name << ": admitted " << run.counts.admitted << ", engine not ready "
              << run.counts.droppedWhy.engineNotReady << ", giving way " << run.counts.gaveWay << ", no input worker "
              << run.counts.droppedWhy.noInputWorker << "\n";
    // The slowest cameras' answers are a second apart: the tracker reports no objects of them.
    const double slowest = c.rates.front().fps / timeFactor();
    std::string faster;
    for (const auto& [name, fps]: run.asked)
    {
        if (fps <= slowest)
            continue;
        const auto found = run.answered.find(name);
        const double got = found == run.answered.end() ? 0 : static_cast<double>(found->second) / run.seconds;
        faster += " " + name + ": " + std::to_string(got);
        // Their frame of each burst, and the tracker's first of the run, may go.
        EXPECT_GE(got, 0.9 * (fps - 1)) << name << " at " << fps << " fps";
    }
    std::cout << "answered a second:" << faster << "\n";
}

// A runtime taking 10 ms an inference answers about 100 frames a second of the 240 asked: each
// camera gets at least half of what it asks or of the equal share, whichever is less, however
// its rate and phase fall among the others'.
TEST(MixedRates, AnOverloadedEngineGivesEachCameraItsShareOfFramesASecond)
{
    // A camera's share is told by its objects, which the tracker reports only of answers less than
    // half a second apart: a slow build, offering fewer frames, gives shares further apart.
    if (!atThePlainBuildsPace())
        GTEST_SKIP() << "a slow build's shares are too far apart for the tracker's objects";
    CapturedLog log(1);
    const MixedCase c{"TwentyFourAt5AndEightAt15", {{24, 5}, {8, 15}}, 10};
    const MixedRun run = runMixed(c, std::chrono::seconds(12));
    ASSERT_GT(run.counts.droppedWhy.engineNotReady, run.counts.admitted / 2) << "the engine was not overloaded";
    std::vector<double> asked;
    for (const auto& [name, fps]: run.asked)
        asked.push_back(fps);
    const double share = equalShare(asked, static_cast<double>(run.counts.admitted) / run.seconds);
    std::string shares;
    for (const auto& [name, fps]: run.asked)
    {
        const auto found = run.answered.find(name);
        const double got = found == run.answered.end() ? 0 : static_cast<double>(found->second) / run.seconds;
        shares += " " + name + ": " + std::to_string(got) + " of " + std::to_string(fps);
        EXPECT_GE(got, std::min(fps, share) / 2) << name << " at " << fps << " fps, the equal share " << share;
    }
    std::cout << "equal share " << share << " frames a second; answered" << shares << "\n";
}

} // namespace
} // namespace vyai::test
