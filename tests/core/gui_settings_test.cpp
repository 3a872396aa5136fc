/*
 * Tests the functions that apply dialog values to a settings record. applyGuiSettings reads keys
 * suffixed with a stage id (A for the root stage, AB for its chained stage) and turns them into
 * NMS values, crop boxes, masks, lines, visualised classes and processor settings.
 * clampNmsPercentages brings NMS percentages into 1..100 before they are used. Its warned map
 * carries, from one call to the next, which values were already warned about. record builds a
 * fresh two-stage pipeline for every case, so each starts from the defaults.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "core/gui_settings.h"
#include "pipeline_fixtures.h"

namespace {

using Values = std::map<std::string, std::string>;
using vyai::test::PipelineSources;
using vyai::test::stageNode;

/** A record with stage "A" (post-processor as given) chaining stage "AB". */
vyai::DeviceAgentSettings_t record(const PipelineSources& sources, const std::string& postprocessor = "")
{
    vyai::DeviceAgentSettings_t settings;
    // An empty name adds no Postprocessor field at all.
    const std::string extra = postprocessor.empty() ? "" : R"("Postprocessor":")" + postprocessor + R"(")";
    settings.pipelines = sources.parse("[" + stageNode("A", extra, "[" + stageNode("B") + "]") + "]").stages;
    return settings;
}

// Wraps points in the figure object that the dialog sends for boxes, polygons and lines.
std::string figure(const std::string& points)
{
    return R"({"figure":{"points":)" + points + "}}";
}

TEST(GuiSettings, NmsPercentagesBecomeValuesAndOnlyChangesCount)
{
    const PipelineSources sources;
    auto settings = record(sources);
    // 30 % becomes 1 - 0.30 = 0.7 for AB only, while A keeps its 0.5. The call returns true
    // because a value changed.
    EXPECT_TRUE(vyai::applyGuiSettings(settings, {{"model_nms_AB", "30"}}));
    EXPECT_FLOAT_EQ(settings.pipelines[0].children[0].modelNMS, 0.7F);
    EXPECT_FLOAT_EQ(settings.pipelines[0].modelNMS, 0.5F);
    // The same percentage again changes nothing.
    EXPECT_FALSE(vyai::applyGuiSettings(settings, {{"model_nms_AB", "30"}}));
    // A value that is not a number still counts as a change.
    EXPECT_TRUE(vyai::applyGuiSettings(settings, {{"model_nms_AB", "much"}}));
    EXPECT_FLOAT_EQ(settings.pipelines[0].children[0].modelNMS, 0.58F);
}

struct NmsRangeCase
{
    const char* value;
    const char* used; //< the value the dialog, the cache and the host get back
    float nms;
};

// The dialog offers 1..100 %; anything else from the host or a saved cache is clamped to it, so
// the model never gets a sensitivity outside 0..1, and the same value coming again is not
// warned about again.
TEST(GuiSettings, NmsPercentagesOutsideTheDialogsRangeAreClampedWithOneWarning)
{
    // 150 and 100000 clamp to 100 (NMS 0.0), and -50 and 0 clamp to 1 (NMS 0.99). 1 and 100 are
    // the ends already and stay as they are. A value that is not a number is left alone.
    const NmsRangeCase cases[] = {
        {"150", "100", 0.0F},
        {"100000", "100", 0.0F},
        {"-50", "1", 0.99F},
        {"0", "1", 0.99F},
        {"1", "1", 0.99F},
        {"100", "100", 0.0F},
        {"much", "much", 0.58F},
    };
    for (const NmsRangeCase& entry: cases)
    {
        SCOPED_TRACE(entry.value);
        vyai::test::CapturedLog log;
        Values warned;
        // A case lies outside the range when its used value differs from the one sent.
        const bool outside = std::string(entry.value) != entry.used;
        for (int time = 0; time < 2; ++time)
        {
            // The bare model_nms key and the crop box are left as they are, although '0' for the
            // bare key would lie outside the range.
            Values values{{"model_nms_AB", entry.value}, {"model_nms", "0"}, {"cropBox_AB", "0"}};
            // The second pass still returns true because the value is still changed. The warned
            // map only stops the warning from repeating.
            EXPECT_EQ(vyai::clampNmsPercentages(values, warned), outside);
            EXPECT_EQ(values, (Values{{"model_nms_AB", entry.used}, {"model_nms", "0"}, {"cropBox_AB", "0"}}));
            const PipelineSources sources;
            auto settings = record(sources);
            vyai::applyGuiSettings(settings, values);
            EXPECT_FLOAT_EQ(settings.pipelines[0].children[0].modelNMS, entry.nms);
        }
        // Values that did not come in through the clamp still reach the model in range.
        const PipelineSources sources;
        auto settings = record(sources);
        // Even without the clamp, applyGuiSettings maps 150 to 0.0 and -50 to 0.99.
        vyai::applyGuiSettings(settings, {{"model_nms_AB", entry.value}});
        EXPECT_FLOAT_EQ(settings.pipelines[0].children[0].modelNMS, entry.nms);
        log.stop();
        EXPECT_EQ(log.count("Warning! model_nms_AB is " + std::string(entry.value) + ", outside 1..100; using "
                      + entry.used + "."),
            outside ? 1 : 0)
            << log.text();
    }
}

TEST(GuiSettings, AnotherValueOutsideTheRangeIsWarnedAboutAgain)
{
    vyai::test::CapturedLog log;
    Values warned;
    // 150 warns and its repeat does not. 200 warns, and 50 is in range. 150 then warns again
    // because another value came between: two warnings for 150, one for 200.
    for (const char* value: {"150", "150", "200", "50", "150"})
    {
        Values values{{"model_nms_AB", value}};
        vyai::clampNmsPercentages(values, warned);
    }
    log.stop();
    EXPECT_EQ(log.count("Warning! model_nms_AB is 150,"), 2) << log.text();
    EXPECT_EQ(log.count("Warning! model_nms_AB is 200,"), 1) << log.text();
}

struct CropCase
{
    const char* name;
    std::string value;
    std::vector<float> box;
};

TEST(GuiSettings, CropBoxesAreClampedOrderedOrLeftWhole)
{
    const PipelineSources sources;
    // Reversed points outside the frame are sorted per axis and clamped: 0.1, 0.8, 0.9, 1.0. Three
    // points or text that is not JSON leave the whole frame 0, 0, 1, 1. A malformed second point
    // keeps the first and leaves the far corner at 1, 1.
    const CropCase cases[] = {
        {"reversed and outside", figure("[[0.9,0.8],[0.1,1.5]]"), {0.1F, 0.8F, 0.9F, 1.0F}},
        {"three points", figure("[[0.1,0.1],[0.2,0.2],[0.3,0.3]]"), {0, 0, 1, 1}},
        {"not JSON", "box", {0, 0, 1, 1}},
        {"second point malformed", figure(R"([[0.2,0.3],"x"])"), {0.2F, 0.3F, 1, 1}},
    };
    for (const CropCase& c: cases)
    {
        SCOPED_TRACE(c.name);
        auto settings = record(sources);
        vyai::applyGuiSettings(settings, {{"cropBox_A", c.value}});
        const float* box = settings.pipelines[0].cropBox;
        EXPECT_EQ(std::vector<float>(box, box + 4), c.box);
    }
}

TEST(GuiSettings, MasksAreReadInOrderUntilTheFirstMissingNumber)
{
    const PipelineSources sources;
    auto settings = record(sources);
    // Masks are numbered from 1 and read until a number has no type; 4 is missing, so 5 is never
    // read. Number 2 has no polygon and is skipped. In mask 1, the point [0.5] is dropped. In mask
    // 3, the non-number point is dropped and the third coordinate of [1,2,3] is ignored, which
    // leaves 1, 2.
    vyai::applyGuiSettings(settings, {
        {"maskType_1_A", "exclusive"}, {"polygon1.figure_A", figure("[[0.1,0.2],[0.3,0.4],[0.5]]")},
        {"maskType_2_A", "inclusive"}, // no polygon: skipped, the next number is still read
        {"maskType_3_A", "inclusive"}, {"polygon3.figure_A", figure(R"([["x"],[1,2,3]])")},
        {"maskType_5_A", "inclusive"}, {"polygon5.figure_A", figure("[[0,0],[1,1]]")},
    });
    const auto& masks = settings.pipelines[0].masks;
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].exclusive, 1u);
    EXPECT_EQ(masks[0].points, (std::vector<float>{0.1F, 0.2F, 0.3F, 0.4F}));
    EXPECT_EQ(masks[1].exclusive, 0u);
    EXPECT_EQ(masks[1].points, (std::vector<float>{1, 2}));
}

TEST(GuiSettings, PointsBeyondAFloatsRangeMakeNoInfiniteMaskOrLine)
{
    const PipelineSources sources;
    auto settings = record(sources);
    // 1e300 and -1e39 overflow a float, so those two points are dropped. The line whose end
    // overflows is not made at all.
    vyai::applyGuiSettings(settings, {
        {"maskType_1_A", "exclusive"}, {"polygon1.figure_A", figure("[[0.1,0.2],[1e300,0.4],[0.5,-1e39],[0.6,0.7]]")},
        {"lineCrossingLine_A", figure("[[0.1,0.2],[0.3,1e300]]")},
    });
    const auto& stage = settings.pipelines[0];
    ASSERT_EQ(stage.masks.size(), 1u);
    EXPECT_EQ(stage.masks[0].points, (std::vector<float>{0.1F, 0.2F, 0.6F, 0.7F}));
    EXPECT_FALSE(stage.crossingLine);
}

// The processor's objects carry its object ids, which the dialog's class list offers too.
TEST(GuiSettings, VisualisedClassesDefaultToAllAndFollowTheDialog)
{
    const PipelineSources sources;
    auto settings = record(sources, "Counter");
    // An empty list turns off every class of AB. A keeps its default of all on, which includes the
    // counter's object id beside the model's classes.
    vyai::applyGuiSettings(settings, {{"visualise_classes_AB", "[]"}});
    EXPECT_EQ(settings.pipelines[0].visualisedClasses,
        (std::map<std::string, bool>{{"A-car", true}, {"A-person", true}, {"vy.counter.box", true}}));
    EXPECT_EQ(settings.pipelines[0].children[0].visualisedClasses,
        (std::map<std::string, bool>{{"B-car", false}, {"B-person", false}}));

    // Non-string entries are skipped. A named class that is not among the stage's classes is added
    // as on, and the stage's classes missing from the array are turned off.
    vyai::applyGuiSettings(settings, {{"visualise_classes_A", R"(["A-car",3,"other"])"}});
    EXPECT_EQ(settings.pipelines[0].visualisedClasses,
        (std::map<std::string, bool>{{"A-car", true}, {"A-person", false}, {"other", true}}));
    // An object instead of an array empties the map.
    vyai::applyGuiSettings(settings, {{"visualise_classes_A", R"({"A-car":true})"}});
    EXPECT_TRUE(settings.pipelines[0].visualisedClasses.empty());
}

TEST(GuiSettings, LoiteringDumpingLineAndProcessorSettings)
{
    const PipelineSources sources;
    auto loitering = record(sources, "LoiteringDetection");
    // The prefix picks the stage: 'A_' goes to the root and 'AB_' to the chained stage. The line's
    // missing y2 becomes 0.
    vyai::applyGuiSettings(loitering, {{"deviceActiveSwitch", "true"},
        {"lineCrossingLine_A", figure(R"([[0.1,0.2],[0.3]])")},
        {"A_postprocessor_setting_zone", "north"}, {"A_preprocessor_setting_gain", "2"},
        {"AB_postprocessor_setting_zone", "child"}});
    EXPECT_TRUE(loitering.active);
    const auto& stage = loitering.pipelines[0];
    ASSERT_TRUE(stage.loitering);
    // The loitering post-processor defaults to a 30 s threshold and the class 'person'.
    EXPECT_EQ(stage.loitering->thresholdSeconds, 30);
    EXPECT_EQ(stage.loitering->objectClass, "person");
    EXPECT_FALSE(stage.dumping);
    ASSERT_TRUE(stage.crossingLine);
    EXPECT_FLOAT_EQ(stage.crossingLine->x2, 0.3F);
    EXPECT_FLOAT_EQ(stage.crossingLine->y2, 0.0F);
    EXPECT_EQ(stage.postprocessorSettings, (std::map<std::string, std::string>{{"zone", "north"}}));
    EXPECT_EQ(stage.preprocessorSettings, (std::map<std::string, std::string>{{"gain", "2"}}));
    EXPECT_EQ(stage.children[0].postprocessorSettings, (std::map<std::string, std::string>{{"zone", "child"}}));

    auto dumping = record(sources, "Illegal Dumping");
    // Only 'true' switches the device on. 5 s becomes 5,000,000 microseconds.
    vyai::applyGuiSettings(dumping, {{"deviceActiveSwitch", "yes"}, {"dumpingDetectionTimeThreshold_A", "5"}});
    EXPECT_FALSE(dumping.active);
    ASSERT_TRUE(dumping.pipelines[0].dumping);
    EXPECT_EQ(dumping.pipelines[0].dumping->thresholdMicros, 5'000'000);
    EXPECT_EQ(dumping.pipelines[0].dumping->objectType, "object");
    EXPECT_FALSE(dumping.pipelines[0].loitering);
}

} // namespace
