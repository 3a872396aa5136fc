// A server given more cameras than its engine infers: the cameras share one rate, so their
// frames arrive within a few milliseconds of each other every period, and every camera must
// still keep a fair share of the answers.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "scoped_temp_directory.h"
#include "test_files.h"
#include "time_factor.h"
#include "vyhost_process.h"

namespace {

using namespace std::chrono_literals;

// Sixteen cameras at 15 fps ask for 240 inferences a second of a runtime that makes 100 (10 ms
// each, one at a time). Taken in arrival order, the same cameras would lose every period.
TEST(VyhostOverload, CamerasOfOneRateKeepFairSharesOfAnOverloadedEngine)
{
    constexpr int kCameras = 16;
    ScopedTempDirectory hostDirectory;
    ScopedTempDirectory iniDirectory;
    // The user's options for the runtime, in its working folder, as the site keeps them.
    vyai::test::writeFile(hostDirectory.path() / "vy_veltrin" / "inference_engine" / "runtime_args.json",
        R"({"latency_ms": "10"})");
    // Enough seconds that a slow build still answers each camera tens of frames.
    const auto seconds = static_cast<int>(std::lround(12 * vyai::test::timeFactor()));
    const VyhostRun run = runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--host-dir", hostDirectory.path().string(), "--cameras",
            std::to_string(kCameras), "--fps", "15", "--seconds", std::to_string(seconds)},
        {"VY_INI_DIR=" + iniDirectory.path().string()},
        std::chrono::duration_cast<std::chrono::seconds>(vyai::test::scaled(150s)));
    ASSERT_EQ(run.exitCode, 0) << run.describe();

    const std::vector<const VyhostLine*> summaries = run.linesOfType("summary");
    ASSERT_FALSE(summaries.empty()) << run.describe();
    const int64_t admitted = integerAt(*summaries.back(), {"inference", "admitted"});
    const int64_t dropped = integerAt(*summaries.back(), {"inference", "dropped"});
    ASSERT_GT(dropped, admitted / 2) << "the engine was not the bottleneck: " << run.describe();

    const std::map<std::string, int64_t> answered = framesAnsweredPerCamera(run);
    ASSERT_EQ(answered.size(), static_cast<size_t>(kCameras)) << run.describe();
    int64_t total = 0;
    int64_t fewest = INT64_MAX;
    int64_t most = 0;
    std::string shares;
    for (const auto& [camera, frames]: answered)
    {
        total += frames;
        fewest = std::min(fewest, frames);
        most = std::max(most, frames);
        shares += " " + camera + ": " + std::to_string(frames);
    }
    const double mean = static_cast<double>(total) / kCameras;
    EXPECT_GE(static_cast<double>(fewest), mean / 2) << "frames answered per camera:" << shares;
    EXPECT_LE(most, 2 * fewest) << "frames answered per camera:" << shares;
}

} // namespace
