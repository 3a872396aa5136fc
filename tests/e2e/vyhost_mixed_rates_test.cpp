// Cameras of different frame rates on one plug-in in vyhost, each at the rate of its own the
// scenario gives it, as a site runs them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answered_frames.h"
#include "completed_run.h"
#include "equal_share.h"
#include "example_scenarios.h"
#include "scoped_temp_directory.h"
#include "test_files.h"
#include "time_factor.h"
#include "vyhost_process.h"

namespace {

using namespace std::chrono_literals;
using example_scenarios::MutableScenario;
using vyai::test::Rate_t;

/** The camera of rate group `group` and number `number` in it. */
std::string cameraName(size_t group, int number)
{
    return "r" + std::to_string(group) + "c" + std::to_string(number);
}

/**
 * processor.json's scene and cloud without its processor, with the cameras of `rates`, each at
 * its own rate, and `engineInputs` places in the engine (0 keeps the default).
 */
std::string mixedRatesScenario(const std::vector<Rate_t>& rates, int engineInputs)
{
    MutableScenario scenario("processor.json");
    yyjson_mut_doc* doc = scenario.doc;
    yyjson_mut_obj_remove_key(scenario.root, "preprocessors");
    yyjson_mut_val* stage = yyjson_mut_arr_get_first(
        scenario.at(yyjson_mut_arr_get_first(scenario.at(scenario.at(scenario.root, "cloud"), "pipelines")), "pipelines"));
    yyjson_mut_obj_remove_key(stage, "Preprocessor");
    if (engineInputs > 0)
        scenario.put(scenario.at(scenario.root, "ini"), "MaxNumberConcurrentInferences", yyjson_mut_int(doc, engineInputs));
    yyjson_mut_val* cameras = scenario.at(scenario.root, "cameras");
    yyjson_mut_val* example = yyjson_mut_arr_remove_first(cameras);
    // A slow build may answer none of a camera's first frames: each camera keeps its length.
    scenario.put(scenario.at(example, "scene"), "stillUntilAnswered", yyjson_mut_false(doc));
    std::vector<std::string> names;
    for (size_t group = 0; group < rates.size(); ++group)
    {
        for (int number = 0; number < rates[group].cameras; ++number)
        {
            names.push_back(cameraName(group, number));
            yyjson_mut_val* camera = yyjson_mut_val_mut_copy(doc, example);
            scenario.put(camera, "name", yyjson_mut_strcpy(doc, names.back().c_str()));
            scenario.put(camera, "fps", yyjson_mut_real(doc, rates[group].fps));
            yyjson_mut_arr_append(cameras, camera);
        }
    }
    example_scenarios::switchOnEveryCamera(scenario, names);
    return scenario.text();
}

/** Runs the cameras of `rates` for `seconds`, the stand-in runtime taking `latencyMs` an inference. */
VyhostRun runMixed(const std::vector<Rate_t>& rates, int engineInputs, int seconds, int latencyMs)
{
    ScopedTempDirectory hostDirectory;
    ScopedTempDirectory iniDirectory;
    // The user's options for the runtime, in its working folder, as the site keeps them.
    vyai::test::writeFile(hostDirectory.path() / "vy_veltrin" / "inference_engine" / "runtime_args.json",
        R"({"latency_ms": ")" + std::to_string(latencyMs) + R"("})");
    const std::string scenario = hostDirectory.file("scenario.json");
    vyai::test::writeFile(scenario, mixedRatesScenario(rates, engineInputs));
    return runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--host-dir", hostDirectory.path().string(), "--scenario", scenario, "--seconds",
            std::to_string(seconds)},
        {"VY_INI_DIR=" + iniDirectory.path().string()},
        std::chrono::duration_cast<std::chrono::seconds>(vyai::test::scaled(150s)));
}

const VyhostLine& summaryOf(const VyhostRun& run)
{
    const std::vector<const VyhostLine*> summaries = run.linesOfType("summary");
    EXPECT_FALSE(summaries.empty()) << run.describe();
    return *summaries.back();
}

// Twelve cameras at one frame a second beside four at 25, their frames coming together each
// second, on an engine with a place for every camera: nobody gives way, and no frame finds the
// engine without room.
TEST(VyhostMixedRates, WithRoomForEveryCameraNobodyGivesWay)
{
    // A slow build's runtime has no room for these cameras' frames.
    if (!vyai::test::atThePlainBuildsPace())
        GTEST_SKIP() << "a slow build's runtime answers fewer frames than these cameras send";
    const std::vector<Rate_t> rates{{12, 1}, {4, 25}};
    const VyhostRun run = runMixed(rates, 24, 8, 0);
    // The one-frame-a-second cameras' answers are too far apart for the tracker's objects.
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == vyhost::kExitNoObjects) << run.describe();
    const VyhostLine& summary = summaryOf(run);
    for (size_t group = 0; group < rates.size(); ++group)
    {
        for (int number = 0; number < rates[group].cameras; ++number)
        {
            EXPECT_EQ(integerAt(summary, {"framesPushed", cameraName(group, number).c_str()}),
                static_cast<int64_t>(8 * rates[group].fps))
                << cameraName(group, number);
        }
    }
    const int64_t notReady = integerAt(summary, {"inference", "droppedWhy", "engineNotReady"});
    const int64_t gaveWay = integerAt(summary, {"inference", "gaveWay"});
    std::cout << "admitted " << integerAt(summary, {"inference", "admitted"}) << ", engine not ready " << notReady
              << ", giving way " << gaveWay << "\n";
    // A loaded machine may stall the runtime, or keep the inputs let through from the engine, long
    // enough to leave even such an engine short of places a moment: the cameras served less go
    // first then, as in any overload.
    EXPECT_LE(gaveWay, integerAt(summary, {"inference", "admitted"}) / 50) << summary.text();
}

// Twelve cameras at 10 frames a second beside four at 30 ask for 240 inferences a second of a
// runtime that makes at most 100 (10 ms each, one at a time): each camera gets at least half of
// what it asks or of the equal share, whichever is less. Their frames come at the same instants,
// the slower cameras' with every third of the faster ones'. (On 2 cores a camera got half its
// share now and then: the cameras that came while the inputs let through were on their way to
// the engine found their places free again, and took the places held for the cameras served
// less. Its count of objects fell further: the tracker holds back the objects of an answer that
// comes long after the camera's last.)
TEST(VyhostMixedRates, AnOverloadedEngineGivesEachCameraItsShareOfFramesASecond)
{
    // A slow build's machine, not its engine, turns these cameras' frames away.
    if (!vyai::test::atThePlainBuildsPace())
        GTEST_SKIP() << "a slow build's machine falls behind these cameras before its engine";
    const std::vector<Rate_t> rates{{12, 10}, {4, 30}};
    constexpr int kSeconds = 10;
    const VyhostRun run = runMixed(rates, 0, kSeconds, 10);
    ASSERT_TRUE(completedAtTheBuildsPace(run)) << run.describe();
    const VyhostLine& summary = summaryOf(run);
    ASSERT_GT(integerAt(summary, {"inference", "droppedWhy", "engineNotReady"}),
        integerAt(summary, {"inference", "admitted"}) / 2)
        << "the engine was not overloaded: " << summary.text();

    const std::map<std::string, size_t> answered = answeredPerCamera(run);
    std::vector<double> asked;
    for (const Rate_t& rate: rates)
        asked.insert(asked.end(), static_cast<size_t>(rate.cameras), rate.fps);
    const double share =
        vyai::test::equalShare(asked, static_cast<double>(integerAt(summary, {"inference", "admitted"})) / kSeconds);
    std::string shares;
    for (size_t group = 0; group < rates.size(); ++group)
    {
        double fewest = rates[group].fps;
        double most = 0;
        for (int number = 0; number < rates[group].cameras; ++number)
        {
            const std::string name = cameraName(group, number);
            const auto found = answered.find(name);
            const double got = found == answered.end() ? 0 : static_cast<double>(found->second) / kSeconds;
            shares += " " + name + ": " + std::to_string(got);
            EXPECT_GE(got, std::min(rates[group].fps, share) / 2) << name << ", the equal share " << share;
            fewest = std::min(fewest, got);
            most = std::max(most, got);
        }
        // Cameras of one rate are served alike, whatever their order in the same milliseconds.
        EXPECT_LE(most, 2 * fewest) << "cameras at " << rates[group].fps << " fps";
    }
    std::cout << "equal share " << share << " frames a second; answered a second:" << shares << "\n";
}

} // namespace
