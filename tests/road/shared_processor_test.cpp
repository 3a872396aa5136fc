// Many cameras on one external processor beside a camera without one, at full HD and 25 frames a
// second: the frames waiting for the processor wait in its own place, so the camera without one
// keeps its answers however the processor fares.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "inference/external_process.h"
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
constexpr const char* kWithout = "C"; // the camera without a processor
// The share of its answers C keeps beside the processor when the processor's own work takes a
// part of the cores that the run without it leaves to C.
constexpr double kKeptShareAtASlowPace = 2.0 / 3.0;
// The frames a camera loses when a loaded machine stalls its processor's child for a few frame
// periods: two cores beside another suite lost 2 of 146 now and then, on the tree before too.
constexpr double kFramesOfAStall = 2;

/** A camera's frame rate at 25 frames a second: fewer on a slower build. */
double framesPerSecond()
{
    return std::max(5.0, 25 / timeFactor());
}

/** The processor the cameras share, and how many share it. */
struct SharedCase
{
    const char* name;
    bool postprocessor; //< an objects post-processor; else a tensor pre-processor
    std::vector<std::string> arguments; //< vyprocessor's, after the plug-in's own
    uint64_t timeoutMs;
    int cameras;
    bool healthy; //< answers every frame at once
    bool keepsProcessed; //< each of its cameras keeps its frames processed
    int readyAfterSeconds = 0; //< the processor starts this long after the plug-in asked, and frames come meanwhile
};

void PrintTo(const SharedCase& c, std::ostream* out)
{
    *out << c.name;
}

/** What a camera's answers show. */
struct CameraAnswers
{
    std::set<int64_t> answered; //< frames that came back with objects
    std::set<int64_t> processed; //< of those, frames the processor had processed
};

struct RoadRun
{
    std::map<std::string, CameraAnswers> cameras;
    int64_t frames = 0; //< pushed per camera
    int64_t periodUs = 0;
    InferenceCounts_t counts;
    std::optional<InferenceCounts_t> countsAtFirstProcessed; //< when the first processed answer came back
};

/** The frames the camera answered with objects: none when a starved machine answered it none. */
size_t answeredBy(const RoadRun& run, const std::string& camera)
{
    const auto found = run.cameras.find(camera);
    return found == run.cameras.end() ? 0 : found->second.answered.size();
}

/** The class a processed frame shows: the tensor pre-processor doubles the red, the objects one adds a note. */
bool showsProcessing(const std::string& typeId)
{
    return typeId.ends_with(".scaled") || typeId.ends_with(".note");
}

bool showsProcessing(const vy::sdk::Ptr<vy::sdk::analytics::ObjectMetadataPacket>& objects)
{
    for (int32_t i = 0; objects && i < objects->count(); ++i)
    {
        // at() hands over a reference of the item's own.
        const auto item = vy::sdk::toPtr(static_cast<const vy::sdk::analytics::IObjectMetadata*>(objects->at(i)));
        if (showsProcessing(item->typeId()))
            return true;
    }
    return false;
}

/**
 * The cameras' frames pushed for `seconds` at 25 frames a second at full HD, all of a period at the
 * same instant, the camera without a processor last; with or without the shared processor.
 */
RoadRun runRoad(const SharedCase& c, bool withProcessor, std::chrono::seconds seconds)
{
    InferenceRoad road;
    const char* kind = c.postprocessor ? "postprocessors" : "preprocessors";
    const std::filesystem::path folder = road.root.path() / kind;
    std::filesystem::create_directories(folder);
    const std::filesystem::path launcher = folder / "shared.sh";
    std::ofstream script(launcher);
    script << "#!/bin/sh\n";
    if (c.readyAfterSeconds > 0)
        script << "sleep " << c.readyAfterSeconds << "\n";
    script << "exec '" << processorProgram() << "' \"$@\"";
    for (const std::string& argument: c.arguments)
        script << " '" << argument << "'";
    script << "\n";
    script.close();
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    std::ofstream(folder / (std::string("external_") + kind + ".json"))
        << R"([{"Name": "shared", "Command": ")" << launcher.string() << R"(", "TimeoutMs": )" << c.timeoutMs
        << (c.postprocessor ? R"(, "Objects": [["note", "Note"]]})" : R"(, "Schedule": "TENSOR"})") << "]";
    road.manager->initProcessors();
    EXPECT_TRUE(eventually([&] { return road.manager->processorsLoaded(); }));

    // The processed tensors are twice the red, which the detector tells apart.
    const auto model = road.detector("m1", {{"red", {255, 0, 0}}, {"scaled", {510, 0, 0}}});
    auto stage = InferenceRoad::stage(model, {"red", "scaled", "note"});
    const auto plain = InferenceRoad::settingsOf({stage});
    // A processor that starts late is given frames from the start, as a camera would.
    const auto ready = [&](const auto& shared) {
        return shared.process && (c.readyAfterSeconds > 0 || shared.process->isReady());
    };
    if (withProcessor && c.postprocessor)
    {
        const ExternalPostprocessor_t& shared = road.manager->getExternalPostprocessors().at("shared");
        EXPECT_TRUE(eventually([&] { return ready(shared); }));
        stage.externalPostprocessor = &shared;
    }
    if (withProcessor && !c.postprocessor)
    {
        const ExternalPreprocessor_t& shared = road.manager->getExternalPreprocessors().at("shared");
        EXPECT_TRUE(eventually([&] { return ready(shared); }));
        stage.externalPreprocessor = &shared;
    }
    const auto onProcessor = InferenceRoad::settingsOf({stage});
    // Room in the engine for every camera's frame of a period: what is measured is the
    // processor's cost, not the engine's room, which turns the same frames away either way.
    InferenceEngineLimits limits;
    limits.maxConcurrentInferences = 2 * (c.cameras + 1);
    road.manager->setEngineLimits(limits);
    road.manager->startEngines(road.models);

    YuvTestFrame picture(1920, 1080);
    picture.fill(640, 360, 960, 600, kRedY, kRedU, kRedV);
    RoadRun run;
    run.periodUs = static_cast<int64_t>(1e6 / framesPerSecond());
    run.frames = static_cast<int64_t>(static_cast<double>(seconds.count()) * framesPerSecond());
    std::vector<std::string> names;
    for (int camera = 1; camera <= c.cameras; ++camera)
        names.push_back("A" + std::to_string(camera));
    names.push_back(kWithout);
    std::map<std::string, MetadataCompletion> completions;
    std::mutex firstProcessed;
    for (const std::string& name: names)
    {
        completions[name] = [&, recorded = road.recorder(name)](auto objects, auto events, auto bestShots) {
            if (showsProcessing(objects))
            {
                std::lock_guard lock(firstProcessed);
                if (!run.countsAtFirstProcessed)
                    run.countsAtFirstProcessed = road.manager->counts();
            }
            recorded(std::move(objects), std::move(events), std::move(bestShots));
        };
    }
    const auto start = Clock::now();
    for (int64_t frame = 0; frame < run.frames; ++frame)
    {
        // The cameras' own pace, all at one rate.
        std::this_thread::sleep_until(start + std::chrono::microseconds(frame * run.periodUs));
        for (const std::string& name: names)
        {
            road.manager->sendInputMessage(
                vy::sdk::newRefCounted<TimedFrame<YuvHostFrame>>(1000 + frame * run.periodUs, picture),
                name == kWithout ? plain : onProcessor, InferenceRoad::camera(name), completions.at(name));
        }
    }
    EXPECT_TRUE(eventually([&] { return road.manager->idle(); }, scaled(milliseconds(c.timeoutMs + 5000))));
    road.manager->stopEngines();
    run.counts = road.manager->counts();
    for (const AnsweredObject& object: road.answered())
    {
        CameraAnswers& answers = run.cameras[object.camera];
        answers.answered.insert(object.timestampUs);
        if (showsProcessing(object.typeId))
            answers.processed.insert(object.timestampUs);
    }
    return run;
}

class SharedProcessor: public ::testing::TestWithParam<SharedCase>
{
};

// The run with the processor beside one without it, at the same time and so under the same load:
// the camera without a processor keeps its answers; a healthy processor serves every frame of its
// cameras once it has answered them.
TEST_P(SharedProcessor, LeavesACameraWithoutOneItsAnswers)
{
    const SharedCase& c = GetParam();
    CapturedLog log(1);
    const std::chrono::seconds seconds(6);
    auto besideIt = std::async(std::launch::async, [&] { return runRoad(c, false, seconds); });
    const RoadRun with = runRoad(c, true, seconds);
    const RoadRun without = besideIt.get();

    const size_t kept = answeredBy(with, kWithout);
    const size_t baseline = answeredBy(without, kWithout);
    std::cout << c.name << ": " << kWithout << " answered " << kept << " of " << with.frames << " frames beside the "
              << "processor, " << baseline << " beside none\n";
    ASSERT_GE(baseline, 10u) << "the machine starves the camera even without the processor";
    // Two runs of a loaded machine part by a few frames with nothing at fault. At a sanitizer
    // build's pace, or beside a CPU hog, the processor's own work (its child, its exchanges)
    // takes a part of a loaded machine's cores that the run without it leaves to C: a
    // ThreadSanitizer build repeated on 2 loaded cores once left C 18 of 37 frames beside eight
    // cameras on a healthy processor, against 29 beside none. A C whose frames wait for workers
    // that the processor's frames hold loses far more.
    const double share = !atThePlainBuildsPace() ? kKeptShareAtASlowPace : c.healthy ? 0.95 : 0.9;
    const double chance = answeredCountsChance(static_cast<double>(with.frames), static_cast<double>(baseline),
        static_cast<double>(with.frames));
    EXPECT_GE(static_cast<double>(kept) + chance, share * static_cast<double>(baseline)) << log.text();

    if (!c.keepsProcessed)
        return;
    for (int camera = 1; camera <= c.cameras; ++camera)
    {
        const auto found = with.cameras.find("A" + std::to_string(camera));
        ASSERT_TRUE(found != with.cameras.end() && !found->second.processed.empty()) << "A" << camera << " never served";
        const CameraAnswers& answers = found->second;
        // From its first processed answer on, every frame pushed went through the processor.
        const int64_t first = *answers.processed.begin();
        const auto pushed = static_cast<double>((1000 + (with.frames - 1) * with.periodUs - first) / with.periodUs + 1);
        const auto processed = static_cast<double>(answers.processed.size());
        if (atThePlainBuildsPace())
        {
            EXPECT_GE(processed + kFramesOfAStall, 0.99 * pushed) << "A" << camera << ": " << processed << " of " << pushed;
        }
    }
    const DroppedInputs_t& why = with.counts.droppedWhy;
    std::cout << c.name << ": dropped " << with.counts.dropped << " (engine not ready " << why.engineNotReady
              << ", no input worker " << why.noInputWorker << ", processor busy " << why.processorBusy << "), outputs dropped "
              << with.counts.outputsDropped << "\n";
}

// Eight cameras' frames come from the first one on to a healthy processor that starts late: it
// announces itself a second after it was started, and its first answer takes another second (its
// warm-up). None of their frames goes on unprocessed meanwhile, and once it has answered once, it
// serves their frames without dropping them: its start costs them only the frames before its first
// answer.
TEST(SharedProcessorStart, LosesOnlyTheFramesBeforeTheFirstAnswer)
{
    constexpr int kCameras = 8;
    const SharedCase c{"startingLate", false, {"--mode", "tensor-scale", "--delay-ms", "1000", "--delay-requests", "1"},
        static_cast<uint64_t>(scaled(milliseconds(5000)).count()), kCameras, true, true, 1};
    CapturedLog log(1);
    const RoadRun run = runRoad(c, true, std::chrono::seconds(4));
    size_t unprocessed = 0;
    for (int camera = 1; camera <= kCameras; ++camera)
    {
        const auto found = run.cameras.find("A" + std::to_string(camera));
        if (found != run.cameras.end())
            unprocessed += found->second.answered.size() - found->second.processed.size();
    }
    EXPECT_EQ(unprocessed, 0u) << "frames went on unprocessed while the processor started:\n" << log.text();
    ASSERT_TRUE(run.countsAtFirstProcessed) << "the processor never answered: " << log.text();
    const uint64_t droppedOnceAnswered =
        run.counts.droppedWhy.processorBusy - run.countsAtFirstProcessed->droppedWhy.processorBusy;
    std::cout << "dropped with the processor busy: " << run.countsAtFirstProcessed->droppedWhy.processorBusy
              << " before its first answer came back, " << droppedOnceAnswered << " after\n";
    // A frame whose wait ran out just before the first answer may be counted just after it.
    EXPECT_LE(droppedOnceAnswered, static_cast<uint64_t>(kCameras)) << log.text();
}

const std::vector<std::string> kTensorScale{"--mode", "tensor-scale"};

INSTANTIATE_TEST_SUITE_P(Processors, SharedProcessor,
    ::testing::Values(SharedCase{"EightOnAHealthyPreprocessor", false, kTensorScale, 1000, 8, true, true},
        SharedCase{"SixteenOnAHealthyPreprocessor", false, kTensorScale, 1000, 16, true, false},
        SharedCase{"EightOnAPreprocessorStuckFromItsStart", false, {"--mode", "hang"}, 5000, 8, false, false},
        SharedCase{"EightOnAPreprocessorWhoseFirstAnswerTakes3s", false,
            {"--mode", "tensor-scale", "--delay-ms", "3000", "--delay-requests", "1"}, 5000, 8, false, false},
        SharedCase{"EightOnAHealthyObjectsPostprocessor", true, {"--mode", "objects"}, 1000, 8, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vyai::test
