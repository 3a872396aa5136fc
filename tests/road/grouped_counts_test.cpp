// The log's grouped lines account for every frame the counts line counts, held counts too.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "eventually.h"
#include "inference/external_process.h"
#include "inference/processor_exchange.h"
#include "inference_road_fixture.h"
#include "processor_harness.h"
#include "yuv_test_frame.h"

namespace vyai::test {
namespace {

using std::chrono::milliseconds;

/** The part of a warning's text every line of it begins with: up to its detail or its line end. */
std::string fragmentOf(const std::string& text)
{
    return text.substr(0, text.find_first_of("%\n"));
}

/** How many times the grouped lines of `texts` say their warnings came, in `log`. */
uint64_t groupedTimes(const CapturedLog& log, const std::vector<std::string>& texts, const std::string& logText)
{
    uint64_t times = 0;
    for (const std::string& text: texts)
        times += log.groupedTimes(fragmentOf(text), logText);
    return times;
}

// The grouped lines of the drops the counts line calls "dropped", and of what becomes of a
// request to a processor: each request ends in exactly one of these.
const std::vector<std::string> kDroppedLines = InferenceManager::dropTexts().inputs;
const std::vector<std::string> kProcessorRequestLines = [] {
    std::vector<std::string> texts = exchangeFailureTexts();
    for (const std::string& refusal: ExternalProcess::refusalTexts())
        texts.push_back(refusal);
    return texts;
}();

/** The counts of the first "Inference frames:" line, and the log up to it. */
std::pair<InferenceCounts_t, std::string> firstCountsLine(const std::string& text)
{
    const size_t at = text.find("Inference frames: ");
    if (at == std::string::npos)
        return {};
    unsigned long long admitted = 0, dropped = 0, outputsDropped = 0, inferred = 0, answered = 0, lost = 0;
    std::sscanf(text.c_str() + at,
        "Inference frames: admitted %llu, dropped %llu, outputs dropped %llu, inferred %llu, answered %llu, "
        "lost in the engine %llu",
        &admitted, &dropped, &outputsDropped, &inferred, &answered, &lost);
    return {{admitted, dropped, outputsDropped, inferred, answered, lost, {}}, text.substr(0, at)};
}

// A pre-processor that stops answering, frames before the engine and frames of a camera
// without a pipeline: once the occurrences stop, the lines add up to them within about two
// seconds, with no further occurrence to carry the counts; and at a stop, the lines before
// the counts line add up to it.
TEST(GroupedCounts, LinesAddUpWithoutAFurtherOccurrenceAndBeforeTheCountsLine)
{
    CapturedLog log;
    InferenceRoad road;
    const std::filesystem::path folder = road.root.path() / "preprocessors";
    std::filesystem::create_directories(folder);
    const std::filesystem::path launcher = folder / "hung.sh";
    std::ofstream(launcher) << "#!/bin/sh\nexec '" << processorProgram() << "' \"$@\" --mode hang\n";
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    std::ofstream(folder / "external_preprocessors.json")
        << R"([{"Name": "hung", "Command": ")" << launcher.string() << R"(", "Schedule": "TENSOR", "TimeoutMs": 50}])";
    road.manager->initProcessors();
    ASSERT_TRUE(eventually([&] { return road.manager->processorsLoaded(); }));
    const ExternalPreprocessor_t& hung = road.manager->getExternalPreprocessors().at("hung");
    ASSERT_TRUE(hung.process) << log.text();
    ASSERT_TRUE(eventually([&] { return hung.process->isReady(); }));

    auto stage = InferenceRoad::stage(road.detector("m1", {{"red", {255, 0, 0}}}), {"red"});
    stage.externalPreprocessor = &hung;
    const auto withProcessor = InferenceRoad::settingsOf({stage});
    const auto withoutPipeline = InferenceRoad::settingsOf({});
    const YuvTestFrame picture(160, 96);
    int64_t timestampUs = 0;
    const auto send = [&](const std::shared_ptr<DeviceAgentSettings_t>& settings, const char* camera, int frames) {
        for (int frame = 0; frame < frames; ++frame)
        {
            timestampUs += 40000;
            road.manager->sendInputMessage(vy::sdk::newRefCounted<TimedFrame<YuvHostFrame>>(timestampUs, picture),
                settings, InferenceRoad::camera(camera), road.recorder(camera));
            // One request at a time: each reaches the processor.
            ASSERT_TRUE(eventually([&] { return road.manager->idle(); }));
        }
    };

    send(withProcessor, "cam-1", 3); // before the engine
    road.manager->startEngines(road.models);
    constexpr int kProcessorFrames = 20;
    send(withProcessor, "cam-1", kProcessorFrames);
    send(withoutPipeline, "cam-2", 5);
    // A loaded machine may start a frame's turn with the processor past its wait: that frame is dropped too.
    const InferenceCounts_t counted = road.manager->counts();
    ASSERT_EQ(counted.dropped, 8u + counted.droppedWhy.processorBusy);
    const auto expectedDropped = counted.dropped;
    EXPECT_TRUE(eventually(
        [&] {
            const std::string text = log.text();
            return groupedTimes(log, kProcessorRequestLines, text) == kProcessorFrames
                && groupedTimes(log, kDroppedLines, text) == expectedDropped;
        },
        milliseconds(2500)))
        << "processor " << groupedTimes(log, kProcessorRequestLines, log.text()) << " of " << kProcessorFrames
        << ", dropped " << groupedTimes(log, kDroppedLines, log.text()) << " of " << expectedDropped << ":\n"
        << log.text();

    // Held inside their second when the stop comes.
    send(withProcessor, "cam-1", 3);
    send(withoutPipeline, "cam-3", 3);
    road.manager->stopEngines();
    const auto [counts, before] = firstCountsLine(log.text());
    ASSERT_FALSE(before.empty()) << log.text();
    const uint64_t busyMeanwhile = road.manager->counts().droppedWhy.processorBusy - counted.droppedWhy.processorBusy;
    EXPECT_EQ(counts.dropped, expectedDropped + 3 + busyMeanwhile);
    EXPECT_EQ(groupedTimes(log, kDroppedLines, before), counts.dropped) << before;
    EXPECT_EQ(groupedTimes(log, kProcessorRequestLines, before), uint64_t{kProcessorFrames + 3}) << before;
}

} // namespace
} // namespace vyai::test
