#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "example_scenarios.h"
#include "host/exit_status.h"
#include "processor_harness.h"
#include "time_factor.h"
#include "two_camera_runs.h"
#include "vyhost_process.h"

namespace {

using namespace std::chrono_literals;
using example_scenarios::MutableScenario;
using namespace two_camera_runs;
using vyai::test::scaled;

/**
 * processor.json with its pre-processor replaced by a TCP declaration of `port` and a larger
 * scene.
 */
std::string scenarioWithTcpPreprocessor(uint16_t port)
{
    MutableScenario scenario("processor.json");
    yyjson_mut_val* declaration = scenario.firstOf("preprocessors");
    yyjson_mut_obj_remove_key(declaration, "Command");
    yyjson_mut_obj_remove_key(declaration, "arguments");
    yyjson_mut_obj_remove_key(declaration, "LogFilepath");
    scenario.put(declaration, "Port", yyjson_mut_uint(scenario.doc, port));
    // Frames of 25 MB as image messages: more than the loopback buffers take, so the send waits.
    yyjson_mut_val* scene = scenario.at(scenario.firstOf("cameras"), "scene");
    scenario.put(scene, "width", yyjson_mut_uint(scenario.doc, 1920));
    scenario.put(scene, "height", yyjson_mut_uint(scenario.doc, 1080));
    // A slow build may answer none of its frames: the run keeps its length.
    scenario.put(scene, "stillUntilAnswered", yyjson_mut_false(scenario.doc));
    return scenario.text();
}

// A TCP pre-processor that takes its connection and never reads from it: each frame's request
// fills the socket until the send deadline passes. The run still ends on time and the plug-in
// is released and unloaded within five seconds of the last frame.
TEST(VyhostStuckProcessor, APeerThatStopsReadingDoesNotHoldTheUnload)
{
    vyai::test::ProcessorChild processor({"--listen", "0", "--mode", "stop-reading"}, {});
    const uint16_t port = processor.announcedPort();
    ASSERT_NE(port, 0);
    const VyhostRun run = runScenario(scenarioWithTcpPreprocessor(port), {"--fps", "10", "--seconds", "8"});

    // A slow build may get no objects through the stuck stage at all, which vyhost tells apart.
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == vyhost::kExitNoObjects) << run.describe();
    EXPECT_NE(run.errorOutput.find("Could not send input message to external process at port"), std::string::npos)
        << "the processor was never stuck: " << run.describe();
    // The bounds are the product's; only the slack for a slow build stretches.
    expectReleasedInTime(run);
    EXPECT_LT(unloadTime(run), kUnloadBound + scaled(2s)) << run.describe();
}

/** A processor that takes camera A's requests and never answers, of one kind. */
struct StuckPeer_t
{
    const char* name;
    const char* example; //< the example scenario whose stage uses the processor
    const char* declarations; //< its declarations' member in the scenario
    const char* stageMember; //< the pipeline node's member naming it
    bool tcp; //< else a child over shared memory
};

const StuckPeer_t kStuckPeers[] = {
    {"tcpPreprocessor", "processor.json", "preprocessors", "Preprocessor", true},
    {"sharedMemoryPreprocessor", "processor.json", "preprocessors", "Preprocessor", false},
    {"objectsPostprocessor", "objects_processor.json", "postprocessors", "Postprocessor", true},
};

void PrintTo(const StuckPeer_t& peer, std::ostream* out)
{
    *out << peer.name;
}

class StuckPeerOfCameraA: public ::testing::TestWithParam<StuckPeer_t>
{
};

// A processor of camera A takes requests and never answers. Camera B, whose pipeline has no
// processor, keeps its answers: the stuck one holds at most half the workers (four of the default
// eight) for one deadline, and the others go on. The plug-in is still released within its bound
// and unloaded within two seconds and one deadline of the last frame.
TEST_P(StuckPeerOfCameraA, CameraBKeepsItsAnswersAndThePluginUnloadsInTime)
{
    const StuckPeer_t& peer = GetParam();
    std::optional<vyai::test::ProcessorChild> listener;
    uint16_t port = 0;
    if (peer.tcp)
    {
        listener.emplace(std::vector<std::string>{"--listen", "0", "--mode", "hang"}, std::vector<int>{});
        port = listener->announcedPort();
        ASSERT_NE(port, 0);
    }
    const auto deadline = scaled(std::chrono::milliseconds(1000));
    // 6 s at 10 frames a second; a slower build gets fewer a second (kLowestFps at least)
    // over a longer time, so that it answers a fair number of them.
    const double fps = std::max(kLowestFps, 10 / vyai::test::timeFactor());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(scaled(6s));
    TwoCameras_t setup{peer.example, peer.declarations, peer.stageMember};
    if (peer.tcp)
        setup.port = port;
    else
        setup.childArguments = {"--mode", "hang"};
    setup.deadline = deadline;
    // Both runs at once: on a loaded machine they then share the same load, which a run after
    // the other would not, and B's answers differ by the stuck processor alone.
    const RunsBeside runs = runBeside(setup, fps, seconds);
    const VyhostRun& stuck = runs.with;
    ASSERT_EQ(runs.without.exitCode, 0) << runs.without.describe();
    // Camera A may get no objects through its stuck processor, which vyhost tells apart.
    ASSERT_TRUE(stuck.exitCode == 0 || stuck.exitCode == vyhost::kExitNoObjects) << stuck.describe();

    EXPECT_TRUE(processorSeenStuck(stuck)) << "the processor was never stuck: " << stuck.errorOutput;
    ASSERT_GT(answeredFrames(stuck, "B").size(), 0u) << stuck.describe();
    expectCameraBKeepsItsAnswers(runs);
    expectReleasedInTime(stuck);
    EXPECT_LT(unloadTime(stuck), 2s + deadline + scaled(2s)) << stuck.describe();
}

INSTANTIATE_TEST_SUITE_P(Peers, StuckPeerOfCameraA, ::testing::ValuesIn(kStuckPeers),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
