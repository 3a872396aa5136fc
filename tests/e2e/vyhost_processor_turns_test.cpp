#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "completed_run.h"
#include "time_factor.h"
#include "two_camera_runs.h"
#include "vyhost_process.h"

namespace {

using namespace std::chrono_literals;
using namespace two_camera_runs;
using vyai::test::atThePlainBuildsPace;
using vyai::test::scaled;

/**
 * Many cameras' vyhost runs side by side take a sanitizer build minutes each on 2 cores, and tell
 * little at its pace: there the processor's queue, its eight cameras and slow processors beside a
 * camera without one are checked in process (SharedProcessor and SlowProcessors, in the road suite).
 */
constexpr bool kManyCameraRunsTooSlow = vyai::test::kSanitizerBuild;

/** The share of its answers camera B keeps beside cameras sharing a healthy processor. */
constexpr double kKeptBesideAHealthyProcessor = 0.95;

// processor.json's pre-processor, answering after 300 ms: slower than a camera's frames.
const std::vector<std::string> kSlowProcessor{"--mode", "image-crop", "--delay-ms", "300"};
constexpr auto kSlowAnswer = 300ms;

/** How processor.json's pre-processor served one camera's frames in a run. */
struct ProcessorService
{
    size_t processed = 0; //< answers of frames the processor had processed
    std::chrono::steady_clock::time_point firstServed;
    std::set<int64_t> pushedOnceServed; //< frames pushed once the camera's first processed answer drained
    size_t turnedAway = 0; //< of those, answered as they came
    size_t servedOnceServed = 0; //< of those, answered processed
};

/**
 * Frames count once a processed answer of their camera was read and the frames queued while the
 * engine started have drained (a burst of them all call the processor at once): the child had
 * announced itself before they came, and the processor has only the cameras' pace to keep.
 * Frames on their way before that may go on as they came, rightly; so may the last ones, still on
 * their way when the plug-in is unloaded.
 */
std::map<std::string, ProcessorService> serviceOf(const VyhostRun& run)
{
    const auto drained = scaled(1s);
    const auto lastFrame = CommonTime::lastFrameRead(run);
    std::map<std::string, ProcessorService> service;
    for (size_t i = 0; i < run.lines.size() && i < run.lineTimes.size(); ++i)
    {
        const VyhostLine& line = run.lines[i];
        ProcessorService& camera = service[line.string("camera")];
        if (line.type() == "objects" && howReached(line.at({"items"})) == Reached::processed)
        {
            if (camera.processed++ == 0)
                camera.firstServed = run.lineTimes[i];
        }
        else if (line.type() == "truth" && camera.processed > 0 && run.lineTimes[i] > camera.firstServed + drained
            && run.lineTimes[i] + drained < lastFrame)
        {
            camera.pushedOnceServed.insert(integerAt(line, {"timestampUs"}));
        }
    }
    for (const VyhostLine* line: run.linesOfType("objects"))
    {
        ProcessorService& camera = service[line->string("camera")];
        if (!camera.pushedOnceServed.count(integerAt(*line, {"timestampUs"})))
            continue;
        const Reached reached = howReached(line->at({"items"}));
        camera.turnedAway += reached == Reached::asItCame ? 1 : 0;
        camera.servedOnceServed += reached == Reached::processed ? 1 : 0;
    }
    return service;
}

struct SharedProcessorCase
{
    int cameras;
    double served; //< of the frames pushed once served, at least this share processed (0: more than it can serve)
};

void PrintTo(const SharedProcessorCase& c, std::ostream* out)
{
    *out << c.cameras << " cameras";
}

class SharedPreprocessor: public ::testing::TestWithParam<SharedProcessorCase>
{
};

// Cameras share processor.json's shared-memory image pre-processor at 25 frames a second, their
// frames pushed at the same instants, beside camera B without it. The processor is healthy and
// answers in a few ms: once it serves, it serves every frame it has the throughput for, however
// many cameras share it, and B answers as beside a run without the processor: its frames never
// wait for a worker that the processor's frames hold.
TEST_P(SharedPreprocessor, ServesEveryFrameItHasTheThroughputFor)
{
    const SharedProcessorCase& c = GetParam();
    // Sixteen cameras and B, twice over, take a slow build minutes; SharedProcessor runs them in process.
    if (kManyCameraRunsTooSlow || (c.served == 0 && !atThePlainBuildsPace()))
        GTEST_SKIP() << "two runs of this many cameras are too slow for this build";
    TwoCameras_t setup{"processor.json", "preprocessors", "Preprocessor"};
    setup.childArguments = {"--mode", "image-crop"};
    setup.deadline = scaled(1000ms);
    setup.processorCameras = c.cameras;
    // A slow build's processor takes most of a second for each of these images: the frames it
    // cannot serve in time are dropped, and its cameras may see no objects at all.
    setup.processorAnswers = atThePlainBuildsPace();
    // Room in the engine for every camera's frame of a period: what is measured is the
    // processor's service, not the engine's room, which drops the same frames either way.
    setup.engineInputs = 2 * (c.cameras + 1);
    const RunsBeside runs = runBeside(setup, fpsAt25(), runLength(4s));
    const VyhostRun& run = runs.with;
    ASSERT_TRUE(completedAtTheBuildsPace(run)) << run.describe();
    ASSERT_TRUE(completedAtTheBuildsPace(runs.without)) << runs.without.describe();
    std::cout << c.cameras << " cameras on one processor: B answered " << answeredFrames(run, "B").size()
              << " frames, " << answeredFrames(runs.without, "B").size() << " beside none\n";
    expectCameraBKeepsItsAnswers(runs, kKeptBesideAHealthyProcessor);

    std::map<std::string, ProcessorService> service = serviceOf(run);
    size_t processed = 0;
    size_t pushed = 0;
    size_t turnedAway = 0;
    for (const std::string& camera: cameraNames(setup))
    {
        if (camera == "B")
            continue;
        processed += service[camera].processed;
        pushed += service[camera].pushedOnceServed.size();
        turnedAway += service[camera].turnedAway;
        if (atThePlainBuildsPace())
        {
            EXPECT_GE(service[camera].processed, 1u) << camera << ": " << run.describe();
            EXPECT_GE(static_cast<double>(service[camera].servedOnceServed),
                c.served * static_cast<double>(service[camera].pushedOnceServed.size()))
                << camera << ": " << service[camera].servedOnceServed << " of "
                << service[camera].pushedOnceServed.size() << " frames pushed once served went through the processor";
        }
    }
    std::cout << c.cameras << " cameras on one processor: " << pushed - turnedAway << " of " << pushed
              << " frames pushed once served went through it\n";
    if (atThePlainBuildsPace())
    {
        // A frame the processor cannot serve in time is dropped, not given to the model as it came.
        if (c.served > 0)
        {
            EXPECT_LE(static_cast<double>(turnedAway), 0.01 * static_cast<double>(pushed))
                << turnedAway << " of " << pushed << " frames went on as they came: " << run.describe();
        }
    }
    if (atThePlainBuildsPace())
    {
        EXPECT_GE(processed, 10u) << run.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, SharedPreprocessor,
    // A run on an idle machine serves 99.8 to 100% of eight cameras' frames; beside a full suite
    // of tests, the processor's own pace drops now and then, and frames with it.
    ::testing::Values(SharedProcessorCase{4, 0.9}, SharedProcessorCase{8, 0.8}, SharedProcessorCase{16, 0.0}),
    [](const auto& info) { return std::to_string(info.param.cameras) + "Cameras"; });

/** A processor eight cameras share, beside camera B without one, and how much of its answers B keeps. */
struct EightOnOneCase
{
    const char* name;
    const char* example;
    const char* declarations;
    const char* stageMember;
    std::vector<std::string> childArguments;
    std::chrono::milliseconds deadline;
    bool answers; //< the processor answers its cameras' frames, once started
    double kept;
};

void PrintTo(const EightOnOneCase& c, std::ostream* out)
{
    *out << c.name;
}

class EightCamerasOnOneProcessor: public ::testing::TestWithParam<EightOnOneCase>
{
};

// Eight cameras share one processor at 25 frames a second, beside camera B whose pipeline has
// none: stuck from its start, slow to give its first answer, or a healthy objects post-processor.
// Their frames wait in the processor's own place, never on a worker B needs: B answers as beside
// a run without the processor.
TEST_P(EightCamerasOnOneProcessor, LeaveCameraBItsAnswers)
{
    const EightOnOneCase& c = GetParam();
    if (kManyCameraRunsTooSlow)
        GTEST_SKIP() << "two runs of nine cameras are too slow for this build";
    TwoCameras_t setup{c.example, c.declarations, c.stageMember};
    setup.childArguments = c.childArguments;
    setup.deadline = c.deadline;
    setup.processorCameras = 8;
    setup.processorAnswers = c.answers;
    const RunsBeside runs = runBeside(setup, fpsAt25(), runLength(6s));
    ASSERT_TRUE(completedAtTheBuildsPace(runs.without)) << runs.without.describe();
    ASSERT_TRUE(runs.with.exitCode == 0 || runs.with.exitCode == vyhost::kExitNoObjects) << runs.with.describe();
    std::cout << c.name << ": B answered " << answeredFrames(runs.with, "B").size() << " frames, "
              << answeredFrames(runs.without, "B").size() << " beside none\n";
    expectCameraBKeepsItsAnswers(runs, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Processors, EightCamerasOnOneProcessor,
    ::testing::Values(EightOnOneCase{"stuckFromItsStart", "processor.json", "preprocessors", "Preprocessor",
                          {"--mode", "hang"}, 5000ms, false, 0.9},
        EightOnOneCase{"firstAnswerAfter3s", "processor.json", "preprocessors", "Preprocessor",
            {"--mode", "image-crop", "--delay-ms", "3000", "--delay-requests", "1"}, 5000ms, true, 0.9},
        EightOnOneCase{"healthyObjectsPostprocessor", "objects_processor.json", "postprocessors", "Postprocessor",
            {"--mode", "objects"}, 2000ms, true, kKeptBesideAHealthyProcessor}),
    [](const auto& info) { return std::string(info.param.name); });

/**
 * A processor slower than its camera's frames still serves that camera as fast as it answers: one
 * answer per answer time, give or take a frame period for the next frame to come.
 */
void expectServedAtItsPace(const VyhostRun& run, const std::string& camera, const CommonTime& time)
{
    const AnsweredShare answered(run, camera, time);
    const double answerTime = std::chrono::duration<double>(kSlowAnswer + scaled(40ms)).count();
    const double seconds = std::chrono::duration<double>(time.to - time.from).count();
    const size_t processed = serviceOf(run)[camera].processed;
    std::cout << camera << ": " << processed << " frames processed in a run of " << seconds << " s answering\n";
    if (atThePlainBuildsPace())
    {
        EXPECT_GE(static_cast<double>(processed) + 2, seconds / answerTime) << camera << ": " << run.describe();
    }
}

// Cameras A and A2 each have a pre-processor of their own that answers every request, but after
// 300 ms: slower than their frames, never failing. Camera B, whose pipeline has no processor,
// answers as it does beside a run where both processors answer at once, and the slow processors
// serve their own cameras as fast as they answer.
TEST(SlowPreprocessors, LeaveACameraWithoutOneItsAnswers)
{
    if (kManyCameraRunsTooSlow)
        GTEST_SKIP() << "two runs of three cameras on slow processors are too slow for this build";
    TwoCameras_t setup{"processor.json", "preprocessors", "Preprocessor"};
    setup.childArguments = kSlowProcessor;
    setup.deadline = scaled(1000ms);
    setup.processorCameras = 2;
    setup.ownProcessorsFrom = 2;
    setup.processorAnswers = true;
    const RunsBeside runs = runBeside(setup, fpsAt25(), runLength(8s));
    ASSERT_TRUE(completedAtTheBuildsPace(runs.without)) << runs.without.describe();
    ASSERT_TRUE(completedAtTheBuildsPace(runs.with)) << runs.with.describe();
    const CommonTime time(runs.without, runs.with);
    std::cout << "B beside two slow processors: " << answeredFrames(runs.with, "B").size() << " answers, "
              << answeredFrames(runs.without, "B").size() << " beside none\n";
    expectCameraBKeepsItsAnswers(runs);
    for (const char* camera: {"A", "A2"})
        expectServedAtItsPace(runs.with, camera, time);
}

// Cameras A and A2 share a healthy pre-processor, camera A3 has a slow one of its own: A and A2
// keep every answer of theirs while A3's processor is slow, and A3 is served at its pace.
TEST(SlowPreprocessors, LeaveAHealthySharedOneItsFrames)
{
    if (kManyCameraRunsTooSlow)
        GTEST_SKIP() << "a run of four cameras on three processors is too slow for this build";
    TwoCameras_t setup{"processor.json", "preprocessors", "Preprocessor"};
    setup.childArguments = {"--mode", "image-crop"};
    setup.ownChildArguments = kSlowProcessor;
    setup.deadline = scaled(1000ms);
    setup.processorCameras = 3;
    setup.ownProcessorsFrom = 3;
    setup.processorAnswers = true;
    const VyhostRun run = runScenario(twoCameraScenario(setup),
        {"--fps", std::to_string(fpsAt25()), "--seconds", std::to_string(runLength(8s).count())});
    ASSERT_TRUE(completedAtTheBuildsPace(run)) << run.describe();
    std::map<std::string, ProcessorService> service = serviceOf(run);
    for (const char* camera: {"A", "A2"})
    {
        std::cout << camera << ": " << service[camera].pushedOnceServed.size() - service[camera].turnedAway << " of "
                  << service[camera].pushedOnceServed.size() << " frames went through the healthy processor\n";
        // A sanitizer build beside a full suite can take seconds for one exchange of the healthy
        // processor: what it serves then tells nothing of the slow one beside it.
        if (atThePlainBuildsPace())
        {
            EXPECT_GE(service[camera].processed, 1u) << camera << ": " << run.describe();
            EXPECT_EQ(service[camera].turnedAway, 0u) << camera << ": " << run.describe();
        }
    }
    const CommonTime time(run, run);
    expectServedAtItsPace(run, "A3", time);
    EXPECT_GE(answeredFrames(run, "B").size(), 1u) << run.describe();
}

} // namespace
