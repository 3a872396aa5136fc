// A camera without a processor beside cameras whose processors answer slower than their frames.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "inference_road_fixture.h"
#include "processor_harness.h"
#include "sampling_chance.h"
#include "time_factor.h"
#include "yuv_test_frame.h"

namespace vyai::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kRedY = 81, kRedU = 90, kRedV = 240;
constexpr milliseconds kFramePeriod{40}; // 25 frames a second
constexpr int kFrames = 100; // 4 s
// The share of its answers the camera without a processor keeps beside the slow ones, less what
// chance alone parts two runs by.
constexpr double kKeptShare = 0.9;

/**
 * Frames answered of camera "yard" (no processor), its frames pushed at 25 frames a second beside
 * those of "gate" and "gate2", each with a TCP tensor pre-processor of its own answering after
 * `delayMs`.
 */
size_t yardAnswers(uint32_t delayMs)
{
    CapturedLog log(1);
    const std::vector<std::string> arguments{"--listen", "0", "--mode", "delay", "--delay-ms", std::to_string(delayMs)};
    ProcessorChild first(arguments, {});
    ProcessorChild second(arguments, {});
    InferenceRoad road;
    std::filesystem::create_directories(road.root.path() / "preprocessors");
    std::ofstream(road.root.path() / "preprocessors" / "external_preprocessors.json")
        << R"([{"Name": "gate", "Port": )" << first.announcedPort()
        << R"(, "Schedule": "TENSOR"}, {"Name": "gate2", "Port": )" << second.announcedPort()
        << R"(, "Schedule": "TENSOR"}])";
    road.manager->initProcessors();
    EXPECT_TRUE(eventually([&] { return road.manager->processorsLoaded(); }));
    const auto plain = InferenceRoad::stage(road.detector("m1", {{"red", {255, 0, 0}}}), {"red"});
    std::map<std::string, std::shared_ptr<DeviceAgentSettings_t>> cameras{{"yard", InferenceRoad::settingsOf({plain})}};
    for (const char* name: {"gate", "gate2"})
    {
        auto stage = plain;
        stage.externalPreprocessor = &road.manager->getExternalPreprocessors().at(name);
        cameras[name] = InferenceRoad::settingsOf({stage});
    }
    road.manager->startEngines(road.models);

    YuvTestFrame picture(160, 96);
    picture.fill(40, 24, 80, 56, kRedY, kRedU, kRedV);
    const auto start = Clock::now();
    for (int frame = 0; frame < kFrames; ++frame)
    {
        // The cameras' own pace, all at one rate.
        std::this_thread::sleep_until(start + frame * kFramePeriod);
        for (const auto& [name, settings]: cameras)
        {
            road.manager->sendInputMessage(
                vy::sdk::newRefCounted<TimedFrame<YuvHostFrame>>(1000 + frame * 40000, picture), settings,
                InferenceRoad::camera(name), road.recorder(name));
        }
    }
    EXPECT_TRUE(eventually([&] { return road.manager->idle(); }));
    road.manager->stopEngines();
    std::set<int64_t> answered;
    for (const AnsweredObject& object: road.answered())
    {
        if (object.camera == "yard")
            answered.insert(object.timestampUs);
    }
    return answered.size();
}

// Processors that answer every request, but slower than their cameras' frames, never fail: the
// camera without one still keeps its answers, against a run where they answer at once. A loaded
// machine's runs part by a few frames either way; a camera held by the processors (none or a
// tenth of its frames answered) stays far below.
TEST(SlowProcessors, LeaveACameraWithoutOneItsAnswers)
{
    const size_t baseline = yardAnswers(0);
    std::cout << "yard beside processors answering at once: " << baseline << " of " << kFrames << " frames answered\n";
    ASSERT_GE(baseline, 10u) << "the machine starves the camera even without slow processors";
    for (const uint32_t delayMs: {300u, 100u, 60u})
    {
        SCOPED_TRACE(delayMs);
        const size_t kept = yardAnswers(delayMs);
        std::cout << "yard beside processors answering after " << delayMs << " ms: " << kept << " of " << kFrames
                  << " frames answered\n";
        const double chance = answeredCountsChance(kFrames, static_cast<double>(baseline), kFrames);
        EXPECT_GE(static_cast<double>(kept) + chance, kKeptShare * static_cast<double>(baseline));
    }
}

} // namespace
} // namespace vyai::test
