#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "completed_run.h"
#include "processor_busy_share.h"
#include "sampling_chance.h"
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
    std::map<int64_t, std::chrono::steady_clock::time_point> pushedOnceServed; //< frames pushed once the camera's
                                                                              //< first processed answer drained: when
    size_t turnedAway = 0; //< of those, answered as they came
    std::set<int64_t> servedOnceServed; //< of those, answered processed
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
            camera.pushedOnceServed.emplace(integerAt(line, {"timestampUs"}), run.lineTimes[i]);
        }
    }
    for (const VyhostLine* line: run.linesOfType("objects"))
    {
        ProcessorService& camera = service[line->string("camera")];
        const int64_t timestampUs = integerAt(*line, {"timestampUs"});
        if (!camera.pushedOnceServed.count(timestampUs))
            continue;
        const Reached reached = howReached(line->at({"items"}));
        camera.turnedAway += reached == Reached::asItCame ? 1 : 0;
        if (reached == Reached::processed)
            camera.servedOnceServed.insert(timestampUs);
    }
    return service;
}

struct SharedProcessorCase
{
    int cameras;
    bool beyondItsThroughput; //< more frames than it serves on an idle machine
};

/** Of the frames it has the throughput for, the share the processor serves at least. */
constexpr double kServedOfItsThroughput = 0.9;

void PrintTo(const SharedProcessorCase& c, std::ostream* out)
{
    *out << c.cameras << " cameras";
}

/**
 * Of the frames pushed once served, those the processor had the throughput for: in each half
 * second, all of them, or as many as it would have served busy all of it, at the pace it served
 * them in the share of it that it was busy. A loaded machine changes that pace from one half
 * second to the next. A half second whose busy share was not measured counts every frame.
 */
double framesItHadTheThroughputFor(const std::map<std::string, ProcessorService>& service,
    const processor_busy::BusyWatch& busy)
{
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<Clock::time_point, bool>> frames; //< when pushed, and whether processed
    for (const auto& [camera, served]: service)
    {
        for (const auto& [timestampUs, pushed]: served.pushedOnceServed)
            frames.emplace_back(pushed, served.servedOnceServed.count(timestampUs) > 0);
    }
    if (frames.empty())
        return 0;
    std::sort(frames.begin(), frames.end());
    const Clock::time_point from = frames.front().first;
    const Clock::duration span = frames.back().first - from + Clock::duration(1);
    const auto parts = std::max<int64_t>(1, std::chrono::round<std::chrono::milliseconds>(span).count() / 500);
    double throughputFor = 0;
    auto frame = frames.begin();
    for (int64_t part = 1; part <= parts; ++part)
    {
        const Clock::time_point start = from + span * (part - 1) / parts;
        const Clock::time_point end = from + span * part / parts;
        double pushed = 0;
        double processed = 0;
        for (; frame != frames.end() && frame->first < end; ++frame)
        {
            ++pushed;
            processed += frame->second ? 1 : 0;
        }
        const double busyShare = busy.busyShare(start, end).value_or(0);
        throughputFor += busyShare > 0 ? std::min(pushed, processed / busyShare) : pushed;
    }
    return throughputFor;
}

class SharedPreprocessor: public ::testing::TestWithParam<SharedProcessorCase>
{
};

// Cameras share processor.json's shared-memory image pre-processor at 25 frames a second, their
// frames pushed at the same instants, beside camera B without it. The processor is healthy and
// answers in a few ms: once it serves, it serves every frame it has the throughput for, however
// many cameras share it, and B answers as beside a run without the processor: its frames never
// wait for a worker that the processor's frames hold. Each exchange carries the picture as floats
// both ways, some 3 MB, and takes milliseconds of both sides' cores: on 2 cores beside the run
// without it, the processor is busy all the time and serves 110 to 170 of the eight cameras' 200
// frames a second. It then serves as many as its busy time allows, and the cameras alike.
TEST_P(SharedPreprocessor, ServesEveryFrameItHasTheThroughputFor)
{
    const SharedProcessorCase& c = GetParam();
    // Sixteen cameras and B, twice over, take a slow build minutes; SharedProcessor runs them in process.
    if (kManyCameraRunsTooSlow || (c.beyondItsThroughput && !atThePlainBuildsPace()))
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
    const processor_busy::BusyWatch busy;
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
    size_t served = 0;
    size_t turnedAway = 0;
    for (const std::string& camera: cameraNames(setup))
    {
        if (camera == "B")
            continue;
        processed += service[camera].processed;
        pushed += service[camera].pushedOnceServed.size();
        served += service[camera].servedOnceServed.size();
        turnedAway += service[camera].turnedAway;
    }
    const double throughputFor = framesItHadTheThroughputFor(service, busy);
    std::cout << c.cameras << " cameras on one processor: " << served << " of " << pushed << " frames pushed once "
              << "served went through it, which had the throughput for " << throughputFor << "; " << turnedAway
              << " went on as they came\n";
    if (!atThePlainBuildsPace())
        return;
    EXPECT_GE(processed, 10u) << run.describe();
    for (const std::string& camera: cameraNames(setup))
    {
        if (camera == "B")
            continue;
        EXPECT_GE(service[camera].processed, 1u) << camera << ": " << run.describe();
        if (pushed == 0)
            continue;
        // The cameras share it alike: each serves its part of the frames the processor had the
        // throughput for, give or take what chance parts two samples of that many frames by.
        const auto itsFrames = static_cast<double>(service[camera].pushedOnceServed.size());
        const auto itsServed = static_cast<double>(service[camera].servedOnceServed.size());
        const double itsPart = itsFrames * throughputFor / static_cast<double>(pushed);
        EXPECT_GE(itsServed + vyai::test::answeredCountsChance(itsFrames, itsPart, itsFrames),
            kServedOfItsThroughput * itsPart)
            << camera << ": " << itsServed << " of " << itsFrames << " frames pushed once served went through the "
            << "processor, its part of those it had the throughput for " << itsPart;
    }
    // Left idle while frames are dropped, it serves fewer than it has the throughput for.
    EXPECT_GE(static_cast<double>(served), kServedOfItsThroughput * throughputFor)
        << served << " of " << pushed << " frames pushed once served went through the processor, which had the "
        << "throughput for " << throughputFor;
    // A frame the processor cannot serve in time is dropped, not given to the model as it came.
    EXPECT_LE(static_cast<double>(turnedAway), 0.01 * static_cast<double>(pushed))
        << turnedAway << " of " << pushed << " frames went on as they came: " << run.describe();
}

INSTANTIATE_TEST_SUITE_P(Cameras, SharedPreprocessor,
    // On an idle machine the processor serves every frame of four and eight cameras, and half
    // of sixteen cameras' frames.
    ::testing::Values(SharedProcessorCase{4, false}, SharedProcessorCase{8, false}, SharedProcessorCase{16, true}),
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
