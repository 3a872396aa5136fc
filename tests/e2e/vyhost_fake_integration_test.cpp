/*
 * Runs vyhost as a child process on the fake plug-in or on bad command lines, then checks what it
 * wrote: JSON lines on standard output, text on standard error and the exit code. runOnFake writes
 * an empty scenario into a temporary directory and puts the plug-in and scenario options in front
 * of each test's own arguments. The command-line tests call runVyhost directly, without a plug-in.
 * The exit codes checked are 0 for a completed run; 1 for a run that started but failed (leaks, no
 * integration, a missing library, an unusable folder); and 2 for refused arguments, which also
 * leave no JSON lines.
 */
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_temp_directory.h"
#include "test_files.h"
#include "vyhost_process.h"

namespace {

/**
 * Runs vyhost on the fake plug-in, on a scenario without user actions: the built-in one's user
 * waits for what the real plug-in's dialog shows.
 */
VyhostRun runOnFake(
    std::vector<std::string> arguments, std::vector<std::string> environment = {})
{
    // The scenario file is removed with this directory when the function returns, so it exists
    // only for the runVyhost call below.
    ScopedTempDirectory directory;
    const std::string scenario = directory.file("no-actions.json");
    vyai::test::writeFile(scenario, "{}");
    arguments.insert(arguments.begin(), {"--plugin", VY_FAKE_INTEGRATION_PATH, "--scenario", scenario});
    return runVyhost(VYHOST_PATH, arguments, environment);
}

TEST(VyhostFakeIntegration, RunsEveryCameraToTheEndWithoutLeaks)
{
    constexpr int kCameras = 2;
    constexpr int kFrames = 12;
    const VyhostRun run = runOnFake({"--cameras", std::to_string(kCameras), "--fps", "200",
        "--frames", std::to_string(kFrames)});
    ASSERT_EQ(run.exitCode, 0) << run.describe();

    // Asserting here stops at the first line that is not an object, because every later at()
    // lookup expects an object root.
    for (const auto& line: run.lines)
        ASSERT_TRUE(yyjson_is_obj(line.root())) << "not a JSON object: " << line.text();

    ASSERT_EQ(run.linesOfType("integrationManifest").size(), 1U);
    EXPECT_EQ(std::string(yyjson_get_str(
        run.linesOfType("integrationManifest")[0]->at({"manifest", "id"}))), "vy.fake");
    ASSERT_EQ(run.linesOfType("engineManifest").size(), 1U);
    // One device manifest per camera, so two here.
    EXPECT_EQ(run.linesOfType("deviceManifest").size(), size_t(kCameras));
    // Each camera's settings are applied at its start.
    std::set<std::string> applied;
    for (const VyhostLine* line: run.linesOfType("settingsModel"))
    {
        if (line->string("request") != "applySettings")
            continue;
        applied.insert(line->string("camera"));
        EXPECT_STREQ(yyjson_get_str(line->at({"values", "fakeEnabled"})), "true");
    }
    EXPECT_EQ(applied.size(), size_t(kCameras));

    // One object per frame, each with a box inside the picture around the coloured boxes.
    const auto objects = run.linesOfType("objects");
    // One objects line per pushed frame: 2 cameras × 12 frames = 24 lines.
    EXPECT_EQ(objects.size(), size_t(kCameras * kFrames));
    std::set<std::string> cameras;
    for (const VyhostLine* line: objects)
    {
        cameras.insert(line->string("camera"));
        EXPECT_GT(integerAt(*line, {"timestampUs"}), 0);
        yyjson_val* item = yyjson_arr_get(line->at({"items"}), 0);
        ASSERT_TRUE(item) << line->text();
        EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(item, "typeId")), "vy.fake.box");
        yyjson_val* box = yyjson_obj_get(item, "box");
        const double x = yyjson_get_num(yyjson_obj_get(box, "x"));
        const double y = yyjson_get_num(yyjson_obj_get(box, "y"));
        const double width = yyjson_get_num(yyjson_obj_get(box, "width"));
        const double height = yyjson_get_num(yyjson_obj_get(box, "height"));
        EXPECT_GE(x, 0.0) << line->text();
        EXPECT_GE(y, 0.0) << line->text();
        EXPECT_GT(width, 0.0) << line->text();
        EXPECT_GT(height, 0.0) << line->text();
        // The 1e-6 slack lets a box that ends on the picture's edge pass when its normalised
        // coordinates round just past 1.0.
        EXPECT_LE(x + width, 1.0 + 1e-6) << line->text();
        EXPECT_LE(y + height, 1.0 + 1e-6) << line->text();
    }
    EXPECT_EQ(cameras, (std::set<std::string>{"camera1", "camera2"}));

    // Events and best shots are expected on every fifth frame, counted from the first, which is
    // the ceiling of kFrames / 5. With 12 frames that is (12 + 4) / 5 = 3 (frames 0, 5 and 10), so
    // 2 × 3 = 6 lines of each.
    const size_t everyFifth = (kFrames + 4) / 5;
    const auto events = run.linesOfType("events");
    // This is an assertion because events[0] is indexed right after it.
    ASSERT_EQ(events.size(), kCameras * everyFifth);
    yyjson_val* event = yyjson_arr_get(events[0]->at({"items"}), 0);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(event, "caption")), "Box seen");
    EXPECT_TRUE(yyjson_get_bool(yyjson_obj_get(event, "isActive")));
    EXPECT_EQ(run.linesOfType("bestShot").size(), kCameras * everyFifth);

    const auto summaries = run.linesOfType("summary");
    ASSERT_EQ(summaries.size(), 1U);
    // Comparing addresses proves that the single summary is the very last line, not just present
    // somewhere.
    EXPECT_EQ(&run.lines.back(), summaries[0]) << "the summary comes last";
    const VyhostLine& summary = *summaries[0];
    EXPECT_TRUE(yyjson_get_bool(summary.at({"completed"})));
    EXPECT_EQ(integerAt(summary, {"framesPushed", "camera1"}), kFrames);
    EXPECT_EQ(integerAt(summary, {"framesPushed", "camera2"}), kFrames);
    EXPECT_EQ(integerAt(summary, {"pushFailures"}), 0);
    EXPECT_EQ(integerAt(summary, {"packets", "objects"}), kCameras * kFrames);
    EXPECT_EQ(integerAt(summary, {"packets", "events"}), int64_t(kCameras * everyFifth));
    EXPECT_EQ(integerAt(summary, {"leakedObjects"}), 0);
}

TEST(VyhostFakeIntegration, LeakedObjectsFailTheRun)
{
    struct Case
    {
        const char* variable;
        const char* side;
    };
    // Each case turns on a leak on one side through an environment variable. The summary must
    // count exactly one leaked object, attributed to that side.
    for (const Case& c:
        {Case{"VY_FAKE_LEAK_PLUGIN=1", "plugin"}, Case{"VY_FAKE_LEAK_HOST=1", "host"}})
    {
        SCOPED_TRACE(c.variable);
        // The leak is made on purpose: the leak checker of a sanitizer build must let it be.
        const VyhostRun run = runOnFake(
            {"--frames", "2", "--fps", "100"}, {c.variable, "ASAN_OPTIONS=detect_leaks=0"});
        // The run still completes, yet a leak alone makes it exit 1 instead of 0.
        EXPECT_EQ(run.exitCode, 1) << run.describe();
        const auto summaries = run.linesOfType("summary");
        ASSERT_EQ(summaries.size(), 1U) << run.describe();
        EXPECT_TRUE(yyjson_get_bool(summaries[0]->at({"completed"})));
        EXPECT_EQ(integerAt(*summaries[0], {"leakedObjects"}), 1);
        EXPECT_EQ(integerAt(*summaries[0], {"leaks", c.side}), 1);
    }
}

TEST(VyhostFakeIntegration, NoIntegrationIsSaidAndFailsTheRun)
{
    const VyhostRun run = runOnFake({"--frames", "1"}, {"VY_FAKE_NO_INTEGRATION=1"});
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    bool said = false;
    // Any log line whose message contains the phrase counts. The summary that follows must report
    // the run as not completed.
    for (const VyhostLine* line: run.linesOfType("log"))
    {
        said = said
            || line->string("message").find("createVyPlugin returned no integration")
                != std::string::npos;
    }
    EXPECT_TRUE(said) << run.describe();
    // Asserted before lines.back(), which must not be called on an empty vector.
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().type(), "summary");
    EXPECT_FALSE(yyjson_get_bool(run.lines.back().at({"completed"})));
}

TEST(VyhostCommandLine, WrongArgumentsAreRefusedBeforeAnythingRuns)
{
    // `said` is matched as a substring right after the "vyhost: " prefix, so it only needs the
    // start of the message. For example, "--fps takes" covers both the non-number and the
    // too-small value.
    const struct
    {
        std::vector<std::string> arguments;
        const char* said; //< after "vyhost: "
    } cases[] = {
        {{"--cameras", "0"}, "--cameras takes"},
        {{"--fps", "fast"}, "--fps takes"},
        {{"--fps", "1e-300"}, "--fps takes"},
        {{"--seconds", "1e300"}, "--seconds takes"},
        {{"--frames", "99999999999"}, "--frames takes"},
        {{"--seconds", "1", "--frames", "3"}, "--seconds and --frames exclude each other"},
        {{"--frames"}, "--frames needs a value"},
        {{"--colour", "red"}, "unknown option --colour"},
        // A run without frames would end at once, as if it had succeeded.
        {{"--seconds", "0"}, "--seconds takes a number above 0"},
        {{"--frames", "0"}, "--frames takes a whole number from 1"},
        {{"--seconds", "0.01"}, "--seconds at --fps makes no frame"},
        {{"--fps", "0.01"}, "--seconds at --fps makes no frame"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.said);
        const VyhostRun run = runVyhost(VYHOST_PATH, c.arguments);
        // Exit 2 with no JSON lines shows the arguments are refused before the plug-in is loaded
        // or any frame is made. The usage line must accompany every refusal.
        EXPECT_EQ(run.exitCode, 2) << run.describe();
        EXPECT_TRUE(run.lines.empty()) << run.describe();
        EXPECT_NE(run.errorOutput.find(std::string("vyhost: ") + c.said), std::string::npos) << run.describe();
        EXPECT_NE(run.errorOutput.find("usage: vyhost"), std::string::npos) << run.describe();
    }
}

// --help says what each option of the usage line does, on a line of its own.
TEST(VyhostCommandLine, HelpKeepsStandardOutputForJsonAndTellsEachOption)
{
    const VyhostRun run = runVyhost(VYHOST_PATH, {"--help"});
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    EXPECT_TRUE(run.lines.empty()) << run.describe();
    ASSERT_TRUE(run.errorOutput.starts_with("usage: vyhost")) << run.describe();
    // Only the first line of the help text is the usage line. Each --option found in it must
    // reappear in the rest of the text as "\n  --option ", meaning at the start of an indented
    // line and followed by a space.
    const std::string usage = run.errorOutput.substr(0, run.errorOutput.find('\n'));
    const std::regex option("--[a-z-]+");
    int options = 0;
    for (auto found = std::sregex_iterator(usage.begin(), usage.end(), option); found != std::sregex_iterator();
         ++found, ++options)
    {
        EXPECT_NE(run.errorOutput.find("\n  " + found->str() + " "), std::string::npos) << found->str();
    }
    // This guards against the regex matching nothing, which would let the loop above pass without
    // checking anything.
    EXPECT_GT(options, 0) << usage;
}

TEST(VyhostCommandLine, AMissingLibraryIsReported)
{
    const VyhostRun run = runVyhost(VYHOST_PATH, {"--plugin", "/nonexistent/libnothing.so"});
    EXPECT_EQ(run.exitCode, 1);
    // The cloud stand-in's line, the failure, the summary.
    ASSERT_EQ(run.lines.size(), 3U) << run.describe();
    EXPECT_EQ(run.lines[1].type(), "log");
    EXPECT_NE(run.lines[1].string("message").find("/nonexistent/libnothing.so"), std::string::npos);
    EXPECT_EQ(run.lines[2].type(), "summary");
    // The same message that went into the log line must also appear word for word on standard
    // error, after "vyhost: ".
    EXPECT_NE(run.errorOutput.find("vyhost: " + run.lines[1].string("message")), std::string::npos)
        << run.describe();
}

// What keeps the run from starting is said on standard error too, not only in a JSON line.
TEST(VyhostCommandLine, AFolderThatCannotBeUsedIsSaidOnStandardError)
{
    ScopedTempDirectory directory;
    const std::string file = directory.file("a-file");
    vyai::test::writeFile(file, "not a folder");
    const struct
    {
        const char* option;
        const char* said;
    } cases[] = {
        {"--host-dir", "vyhost: cannot use the host directory "},
        {"--pictures", "vyhost: cannot use the pictures directory "},
    };
    for (const auto& c: cases)
    {
        // A regular file is passed where a directory is expected. The expected text ends with the
        // path and ": ", and whatever follows that colon is not checked.
        const VyhostRun run = runOnFake({c.option, file});
        EXPECT_EQ(run.exitCode, 1) << run.describe();
        EXPECT_NE(run.errorOutput.find(c.said + file + ": "), std::string::npos) << run.describe();
    }
}

} // namespace
