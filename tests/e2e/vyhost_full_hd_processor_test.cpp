#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/exit_status.h"
#include "processor_harness.h"
#include "time_factor.h"
#include "two_camera_runs.h"
#include "vyhost_process.h"

namespace {

using namespace std::chrono_literals;
using namespace two_camera_runs;
using vyai::test::scaled;

/** A camera's frame rate for a run at 25 frames a second: fewer on a slower build. */
double fpsAt25()
{
    return std::max(kLowestFps, 25 / vyai::test::timeFactor());
}

/** A run's length: longer on a slower build, which answers fewer frames a second. */
std::chrono::seconds runLength(std::chrono::seconds length)
{
    return std::chrono::duration_cast<std::chrono::seconds>(scaled(length));
}

/**
 * A TCP processor of camera A at 1920 x 1080: an image pre-processor (requests of 24,883,282
 * bytes), or an objects post-processor that asks for the frame with the objects.
 */
struct FullHdPeer_t
{
    const char* name;
    std::vector<std::string> arguments; //< vyprocessor's, after --listen
    bool stuck; //< the plug-in tells of requests unanswered or not taken
    bool answers; //< camera A's frames come back processed
    bool objectsPostprocessor = false;
};

const FullHdPeer_t kFullHdPeers[] = {
    {"stuck", {"--mode", "hang"}, true, false},
    {"healthy", {"--mode", "echo"}, false, true},
    // 512 KiB every 0.9 s: 44 s for one request, a peer that keeps up with no camera.
    {"readingSlowly", {"--mode", "slow-reading", "--read-bytes", "524288", "--delay-ms", "900"}, false, false},
    {"stuckObjectsPostprocessorWithTheFrame", {"--mode", "hang"}, true, false, true},
};

void PrintTo(const FullHdPeer_t& peer, std::ostream* out)
{
    *out << peer.name;
}

class FullHdPreprocessorOfCameraA: public ::testing::TestWithParam<FullHdPeer_t>
{
};

// Whatever camera A's pre-processor does with a full-HD frame, camera B, whose pipeline has no
// processor, answers as it does beside a run without A's processor, and the plug-in is released
// and unloaded within its bounds.
TEST_P(FullHdPreprocessorOfCameraA, CameraBKeepsItsAnswersAndThePluginUnloadsInTime)
{
#if defined(__SANITIZE_THREAD__)
    // On 2 cores this build's runtime stalls on full-HD frames even without A's processor, and
    // a camera gets none back. The exchange's threads are the same at 640 x 360, where the
    // stuck-peer scenes check them under ThreadSanitizer.
    GTEST_SKIP() << "full-HD frames are too slow under ThreadSanitizer";
#endif
    const FullHdPeer_t& peer = GetParam();
    std::vector<std::string> arguments{"--listen", "0"};
    arguments.insert(arguments.end(), peer.arguments.begin(), peer.arguments.end());
    vyai::test::ProcessorChild listener(arguments, {});
    const uint16_t port = listener.announcedPort();
    ASSERT_NE(port, 0);

    TwoCameras_t setup = peer.objectsPostprocessor
        ? TwoCameras_t{"objects_processor.json", "postprocessors", "Postprocessor"}
        : TwoCameras_t{"processor.json", "preprocessors", "Preprocessor"};
    setup.withFrame = peer.objectsPostprocessor;
    setup.port = port;
    setup.deadline = scaled(1000ms);
    setup.width = 1920;
    setup.height = 1080;
    setup.processorAnswers = peer.answers;
    const RunsBeside runs = runBeside(setup, fpsAt25(), runLength(4s));
    const VyhostRun& with = runs.with;
    ASSERT_EQ(runs.without.exitCode, 0) << runs.without.describe();
    // A stuck processor may let none of A's frames through on a slow build, which vyhost tells apart.
    ASSERT_TRUE(with.exitCode == 0 || (peer.stuck && with.exitCode == vyhost::kExitNoObjects)) << with.describe();

    // The peer takes one request whole and then reads no more: later ones go unanswered or, once
    // the socket's buffers are full, cannot be sent; stuck either way.
    if (peer.stuck)
    {
        EXPECT_TRUE(processorSeenStuck(with)) << "the processor was never stuck: " << with.errorOutput;
    }
    ASSERT_GT(answeredFrames(with, "B").size(), 0u) << with.describe();
    expectCameraBKeepsItsAnswers(runs);
    // The promises are the product's; only the slack for a slow build stretches.
    EXPECT_LT(releaseTime(with), kReleaseBound + scaled(500ms)) << with.describe();
    EXPECT_LT(unloadTime(with), kUnloadBound + scaled(2s)) << with.describe();
}

INSTANTIATE_TEST_SUITE_P(Peers, FullHdPreprocessorOfCameraA, ::testing::ValuesIn(kFullHdPeers),
    [](const auto& info) { return std::string(info.param.name); });

/** How a frame reached the model, told by where its red box is. */
enum class Reached { processed, asItCame, unknown };

// processor.json's pre-processor keeps the top half of the picture: the scene's red box (rows 40
// to 100 of 360) comes back stretched to twice its height, and the blue one below is gone.
Reached howReached(yyjson_val* items)
{
    Reached reached = Reached::unknown;
    size_t index = 0;
    size_t count = 0;
    yyjson_val* item = nullptr;
    yyjson_arr_foreach(items, index, count, item)
    {
        const char* typeId = yyjson_get_str(yyjson_obj_get(item, "typeId"));
        const std::string type = typeId ? typeId : "";
        const double y = yyjson_get_num(yyjson_obj_get(yyjson_obj_get(item, "box"), "y"));
        if (type.ends_with("blue") || (type.ends_with("red") && std::abs(y - 40 / 360.0) < 0.03))
            return Reached::asItCame;
        if (type.ends_with("red") && std::abs(y - 80 / 360.0) < 0.03)
            reached = Reached::processed;
    }
    return reached;
}

// Four cameras share processor.json's shared-memory image pre-processor at 25 frames a second,
// their frames pushed at the same instants. The processor is healthy and idle most of each
// frame period: once it serves, it serves every frame of every camera, none goes on as it came.
TEST(SharedPreprocessorOfFourCameras, TurnsNoFrameAway)
{
    TwoCameras_t setup{"processor.json", "preprocessors", "Preprocessor"};
    setup.childArguments = {"--mode", "image-crop"};
    setup.deadline = scaled(1000ms);
    setup.processorCameras = 4;
    setup.cameraB = false;
    setup.processorAnswers = true;
    const auto seconds = std::to_string(runLength(4s).count());
    const VyhostRun run = runScenario(twoCameraScenario(setup), {"--fps", std::to_string(fpsAt25()), "--seconds", seconds});
    ASSERT_EQ(run.exitCode, 0) << run.describe();

    // Frames pushed once a processed answer of their camera was read and the frames queued while
    // the engine started have drained (a burst of them all call the processor at once): the child
    // had announced itself before they came, and the processor has only the cameras' pace to
    // keep. Frames on their way before that may go on as they came, rightly.
    const auto drained = scaled(1s);
    std::map<std::string, size_t> processed;
    std::map<std::string, std::chrono::steady_clock::time_point> firstServed;
    std::map<std::string, std::set<int64_t>> pushedOnceServed;
    for (size_t i = 0; i < run.lines.size() && i < run.lineTimes.size(); ++i)
    {
        const VyhostLine& line = run.lines[i];
        const std::string camera = line.string("camera");
        if (line.type() == "objects" && howReached(line.at({"items"})) == Reached::processed)
        {
            if (processed[camera]++ == 0)
                firstServed[camera] = run.lineTimes[i];
        }
        else if (line.type() == "truth" && processed[camera] > 0 && run.lineTimes[i] > firstServed[camera] + drained)
        {
            pushedOnceServed[camera].insert(integerAt(line, {"timestampUs"}));
        }
    }
    std::map<std::string, std::vector<int64_t>> turnedAway;
    for (const VyhostLine* line: run.linesOfType("objects"))
    {
        const int64_t timestamp = integerAt(*line, {"timestampUs"});
        const std::string camera = line->string("camera");
        if (howReached(line->at({"items"})) == Reached::asItCame && pushedOnceServed[camera].count(timestamp))
            turnedAway[camera].push_back(timestamp);
    }
    // At the plain build's pace every camera is served, enough frames in all to show a frame
    // turned away, and none is. The frame is converted into the request within the exchange, and
    // a sanitizer build or a loaded machine does that many times slower than its time factor
    // says: the processor is then no longer idle most of each frame period, the bound on its
    // callers rightly turns frames away, and a camera's few answered frames may all have gone on
    // as they came. The processor still serves. The promise is the plain build's.
    const bool atThePlainBuildsPace = vyai::test::timeFactor() <= 1;
    size_t allProcessed = 0;
    for (const std::string& camera: cameraNames(setup))
    {
        allProcessed += processed[camera];
        if (atThePlainBuildsPace)
        {
            EXPECT_GE(processed[camera], 1u) << camera << ": " << run.describe();
            EXPECT_TRUE(turnedAway[camera].empty()) << camera << ": " << turnedAway[camera].size()
                                                    << " frames went on as they came after " << processed[camera]
                                                    << " processed: " << run.describe();
        }
    }
    EXPECT_GE(allProcessed, atThePlainBuildsPace ? 10u : 1u) << run.describe();
}

} // namespace
