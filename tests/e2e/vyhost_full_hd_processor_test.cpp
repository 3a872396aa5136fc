#include <chrono>
#include <ostream>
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
    expectReleasedInTime(with);
    EXPECT_LT(unloadTime(with), kUnloadBound + scaled(2s)) << with.describe();
}

INSTANTIATE_TEST_SUITE_P(Peers, FullHdPreprocessorOfCameraA, ::testing::ValuesIn(kFullHdPeers),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
