// A server given more cameras than its engine infers: the cameras share one rate, so their
// frames arrive within a few milliseconds of each other every period, and every camera must
// still keep a fair share of the answers.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "answered_frames.h"
#include "completed_run.h"
#include "scoped_temp_directory.h"
#include "test_files.h"
#include "time_factor.h"
#include "vyhost_process.h"

namespace {

using namespace std::chrono_literals;

// Sixteen cameras at 10 fps ask for 160 inferences a second of a runtime that makes at most 83
// (12 ms each, one at a time). Taken in arrival order, the same cameras would lose every period.
// Shared alike, each camera gets about as many answers as the others.
TEST(VyhostOverload, CamerasOfOneRateKeepFairSharesOfAnOverloadedEngine)
{
    // A sanitizer build falls so far behind that the machine, not the engine, turns frames away;
    // the shares of an overloaded engine are checked in process there (SimulatedOverload).
    if (vyai::test::kSanitizerBuild)
        GTEST_SKIP() << "sixteen cameras overload this build's machine before its engine";
    constexpr int kCameras = 16;
    ScopedTempDirectory hostDirectory;
    ScopedTempDirectory iniDirectory;
    // The user's options for the runtime, in its working folder, as the site keeps them.
    vyai::test::writeFile(hostDirectory.path() / "vy_veltrin" / "inference_engine" / "runtime_args.json",
        R"({"latency_ms": "12"})");
    // Enough seconds that a slow build still answers each camera tens of frames.
    const auto seconds = static_cast<int>(std::lround(12 * vyai::test::timeFactor()));
    const VyhostRun run = runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--host-dir", hostDirectory.path().string(), "--cameras",
            std::to_string(kCameras), "--fps", "10", "--seconds", std::to_string(seconds)},
        {"VY_INI_DIR=" + iniDirectory.path().string()},
        std::chrono::duration_cast<std::chrono::seconds>(vyai::test::scaled(150s)));
    ASSERT_TRUE(completedAtTheBuildsPace(run)) << run.describe();

    const std::vector<const VyhostLine*> summaries = run.linesOfType("summary");
    ASSERT_FALSE(summaries.empty()) << run.describe();
    const int64_t admitted = integerAt(*summaries.back(), {"inference", "admitted"});
    const int64_t dropped = integerAt(*summaries.back(), {"inference", "dropped"});
    ASSERT_GT(dropped, admitted / 2) << "the engine was not the bottleneck: " << run.describe();

    const std::map<std::string, size_t> answered = answeredPerCamera(run);
    size_t total = 0;
    size_t fewest = SIZE_MAX;
    size_t most = 0;
    std::string shares;
    for (int i = 1; i <= kCameras; ++i)
    {
        const std::string camera = "camera" + std::to_string(i);
        const auto found = answered.find(camera);
        const size_t frames = found == answered.end() ? 0 : found->second;
        total += frames;
        fewest = std::min(fewest, frames);
        most = std::max(most, frames);
        shares += " " + camera + ": " + std::to_string(frames);
    }
    const double mean = static_cast<double>(total) / kCameras;
    // Beside a CPU hog the machine too may fall so far behind that it, not the engine, turns
    // frames away, and each camera's few answers are the tracker's luck.
    constexpr double kEnoughToTell = 20;
    if (!vyai::test::atThePlainBuildsPace() && mean < kEnoughToTell)
        GTEST_SKIP() << "too few answers to tell the shares apart:" << shares;
    EXPECT_GE(static_cast<double>(fewest), mean / 2) << "frames answered per camera:" << shares;
    EXPECT_LE(most, 2 * fewest) << "frames answered per camera:" << shares;
}

} // namespace
