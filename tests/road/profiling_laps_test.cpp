// With profiling on, a frame's way through the road is told in timer laps, each where its step
// ends, whether the frame goes through an external processor on the way or not.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "foundations/timer.h"
#include "inference_road_fixture.h"
#include "processor_harness.h"
#include "yuv_test_frame.h"

namespace vyai::test {
namespace {

constexpr uint8_t kRedY = 81, kRedU = 90, kRedV = 240;

/** The processor a stage goes through. */
enum class Through { nothing, tensorPreprocessor, tensorPostprocessor, objectsPostprocessor };

using Laps = std::vector<std::string>; //< "timer::lap", in the order written

struct LapsCase
{
    const char* name;
    Through through;
    const char* camera; //< a camera seen before has its tracks already
    std::vector<Laps> inOrder; //< each list in its order; the lists are independent of each other
    Laps absent;
};

Laps operator+(Laps first, const Laps& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

/** The "name::label" of every timer line of the log, in order. */
Laps lapsOf(const std::string& log)
{
    Laps laps;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        const size_t start = line.find("[Timer] ");
        const size_t end = line.find(" | ", start);
        if (start != std::string::npos && end != std::string::npos)
            laps.push_back(line.substr(start + 8, end - start - 8));
    }
    return laps;
}

/** True when `expected` appears in `laps` in its order, other laps between. */
bool writtenInOrder(const Laps& laps, const Laps& expected)
{
    auto next = laps.begin();
    return std::all_of(expected.begin(), expected.end(), [&](const std::string& lap) {
        next = std::find(next, laps.end(), lap);
        return next != laps.end() && (++next, true);
    });
}

struct ProfilingOn
{
    ProfilingOn() { setTimingEnabled(true); }
    ~ProfilingOn() { setTimingEnabled(false); }
};

TEST(ProfilingLaps, EveryStepOfAFrameIsLappedWhereItEnds)
{
    const Laps input{"processAndSendInput::preprocess", "processAndSendInput::inference input",
        "processAndSendInput::sendInput"};
    const Laps inputThroughTensorPreprocessor{"processAndSendInput::preprocess", "TensorsPostprocessor::wait",
        "processAndSendInput::inference input", "processAndSendInput::sendInput"};
    const Laps firstTracking{"process_objects::map lock", "process_objects::slow lock", "process_objects::device lock"};
    const Laps tracking{"process_objects::map lock", "process_objects::device lock"};
    const Laps analytics{"Postprocessing::process objects", "Postprocessing::filter objects",
        "Postprocessing::process throughput"};
    const Laps untilDecoded{"Postprocessing::tensor postprocessors", "Postprocessing::decode raw postprocessing"};
    const Laps packets{"Postprocessing::Postprocessing", "processOutput::process", "processOutput::gather packets",
        "processOutput::processOutput"};
    const LapsCase cases[] = {
        {"no processor", Through::nothing, "plain", {input, untilDecoded + firstTracking + analytics + packets}, {}},
        {"a camera's next frame", Through::nothing, "plain", {input, untilDecoded + tracking + analytics + packets},
            {"process_objects::slow lock"}},
        {"tensor pre-processor", Through::tensorPreprocessor, "pre",
            {inputThroughTensorPreprocessor, untilDecoded + firstTracking + analytics + packets}, {}},
        {"tensor post-processor", Through::tensorPostprocessor, "tensors",
            {input, Laps{"TensorsPostprocessor::wait"} + untilDecoded + firstTracking + analytics + packets}, {}},
        // The analytics run in the objects post-processor's turn, and it is given what they found.
        {"objects post-processor", Through::objectsPostprocessor, "objects",
            {input,
                untilDecoded + Laps{"Postprocessing::postprocessor turn"} + firstTracking + analytics
                    + Laps{"ObjectsPostprocessor::wait"} + packets},
            {}},
    };

    CapturedLog log;
    InferenceRoad road;
    const std::filesystem::path preprocessors = road.root.path() / "preprocessors";
    const std::filesystem::path postprocessors = road.root.path() / "postprocessors";
    std::filesystem::create_directories(preprocessors);
    std::filesystem::create_directories(postprocessors);
    std::ofstream(preprocessors / "external_preprocessors.json")
        << R"([{"Name": "pre", "Command": ")" << processorLauncher(preprocessors, "pre", {"--mode", "tensor-scale"}).string()
        << R"(", "Schedule": "TENSOR"}])";
    std::ofstream(postprocessors / "external_postprocessors.json")
        << R"([{"Name": "tensors", "Command": ")"
        << processorLauncher(postprocessors, "tensors", {"--mode", "tensor-scale"}).string()
        << R"(", "Schedule": "TENSOR"}, {"Name": "objects", "Command": ")"
        << processorLauncher(postprocessors, "objects", {"--mode", "objects"}).string() << R"("}])";
    road.manager->initProcessors();
    ASSERT_TRUE(eventually([&] { return road.manager->processorsLoaded(); }));
    // Their channels are set up when they announce themselves; until then frames go on without them.
    const ExternalPreprocessor_t& pre = road.manager->getExternalPreprocessors().at("pre");
    ASSERT_TRUE(eventually([&] { return pre.process && pre.process->isReady(); }));
    for (const auto& [name, processor]: road.manager->getExternalPostprocessors())
        ASSERT_TRUE(eventually([&] { return processor.process && processor.process->isReady(); })) << name;
    const auto plain = InferenceRoad::stage(road.detector("m1", {{"red", {255, 0, 0}}}), {"red"});
    road.seeStopsAtOnce();
    road.manager->startEngines(road.models);

    YuvTestFrame picture(160, 96);
    picture.fill(40, 24, 80, 56, kRedY, kRedU, kRedV);
    const ProfilingOn profiling;
    int64_t timestampUs = 1'700'000'000'000'000;
    for (const LapsCase& c: cases)
    {
        SCOPED_TRACE(c.name);
        auto stage = plain;
        if (c.through == Through::tensorPreprocessor)
            stage.externalPreprocessor = &pre;
        if (c.through == Through::tensorPostprocessor)
            stage.externalPostprocessor = &road.manager->getExternalPostprocessors().at("tensors");
        if (c.through == Through::objectsPostprocessor)
            stage.externalPostprocessor = &road.manager->getExternalPostprocessors().at("objects");
        const size_t before = log.text().size();
        road.manager->sendInputMessage(vy::sdk::newRefCounted<TimedFrame<YuvHostFrame>>(timestampUs, picture),
            InferenceRoad::settingsOf({stage}), InferenceRoad::camera(c.camera), road.recorder(c.camera));
        timestampUs += 40000;
        ASSERT_TRUE(eventually([&] { return road.manager->idle(); })) << log.text();
        // The last lap of the frame's output, and the closing line of its input, may follow the idle road.
        ASSERT_TRUE(eventually([&] {
            const Laps laps = lapsOf(log.text().substr(before));
            return writtenInOrder(laps, {"processOutput::processOutput"})
                && writtenInOrder(laps, {"processAndSendInput::processAndSendInput"});
        })) << log.text().substr(before);
        const std::string written = log.text().substr(before);
        const Laps laps = lapsOf(written);
        for (const Laps& expected: c.inOrder)
            EXPECT_TRUE(writtenInOrder(laps, expected)) << written;
        for (const std::string& lap: c.absent)
            EXPECT_EQ(std::count(laps.begin(), laps.end(), lap), 0) << lap << "\n" << written;
    }
    EXPECT_EQ(road.manager->counts().inferred, std::size(cases));
}

} // namespace
} // namespace vyai::test
