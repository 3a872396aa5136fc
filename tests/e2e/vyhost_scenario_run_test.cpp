#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "completed_run.h"
#include "scoped_temp_directory.h"
#include "test_files.h"
#include "vyhost_process.h"

#include "host/exit_status.h"

namespace {

/** Everything the plug-in logged to its files under the host directory. */
std::string pluginLog(const std::filesystem::path& hostDirectory)
{
    const std::filesystem::path data = hostDirectory / "vy_veltrin";
    return vyai::test::readFile(data / "vyai_plugin_start.log")
        + vyai::test::readFile(data / "vyai_plugin.log");
}

const VyhostLine& summaryOf(const VyhostRun& run)
{
    EXPECT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().type(), "summary") << run.describe();
    return run.lines.back();
}

/** The frames the plug-in says it turned away before admission, for one camera. */
int64_t framesRefused(const VyhostLine& summary, const char* camera)
{
    return integerAt(summary, {"framesRefused", camera, "notConnected"})
        + integerAt(summary, {"framesRefused", camera, "switchedOff"})
        + integerAt(summary, {"framesRefused", camera, "withoutSettings"});
}

bool hasLogLine(const VyhostRun& run, const std::string& text)
{
    for (const VyhostLine* line: run.linesOfType("log"))
    {
        if (line->string("message").find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The built-in scenario connects the site: the plug-in takes the host's token, and frames go
// past the cloud check on to the inference manager, which is what the summary reports. Its
// camera draws boxes: when the frames end before the engine answers one, vyhost says why and
// ends with a status of its own.
TEST(VyhostScenarioRun, TheBuiltInScenarioTakesFramesPastTheCloudGate)
{
    ScopedTempDirectory hostDirectory;
    ScopedTempDirectory iniDirectory;
    constexpr int kFrames = 20;
    const VyhostRun run = runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--host-dir", hostDirectory.path().string(), "--fps", "25",
            "--frames", std::to_string(kFrames)},
        {"VY_INI_DIR=" + iniDirectory.path().string()});
    ASSERT_EQ(run.exitCode, statusWhenTheFramesMayEndFirst(run))
        << run.describe();
    EXPECT_TRUE(hasLogLine(run, "the site is connected to the cloud")) << run.describe();

    const std::string log = pluginLog(hostDirectory.path());
    EXPECT_EQ(log.find("Server/Site not connected to cloud."), std::string::npos) << log;
    EXPECT_NE(log.find("Tried sending message to inference engine"), std::string::npos) << log;

    const VyhostLine& summary = summaryOf(run);
    EXPECT_TRUE(yyjson_get_bool(summary.at({"completed"})));
    EXPECT_EQ(integerAt(summary, {"framesPushed", "camera1"}), kFrames);
    // Every frame pushed is refused at the gate, dropped before admission or admitted: the
    // scenario's pipeline has one stage, so the three add up to the frames pushed.
    EXPECT_EQ(framesRefused(summary, "camera1") + integerAt(summary, {"inference", "admitted"})
            + integerAt(summary, {"inference", "dropped"}),
        kFrames)
        << summary.text();
    // The summary says why they were dropped: here while the engine was not yet running.
    int64_t droppedForAReason = 0;
    for (const char* reason:
        {"noEngine", "engineNotReady", "noInputWorker", "notPrepared", "withoutPipeline", "processorBusy"})
        droppedForAReason += integerAt(summary, {"inference", "droppedWhy", reason});
    EXPECT_EQ(droppedForAReason, integerAt(summary, {"inference", "dropped"})) << summary.text();
    EXPECT_GT(integerAt(summary, {"inference", "droppedWhy", "noEngine"}), 0) << summary.text();
    // Frames before the engine starts are refused; the summary either counts objects or says why none came.
    if (integerAt(summary, {"packets", "objects"}) == 0)
    {
        EXPECT_NE(summary.string("noMetadataReason").find("returned nothing for " + std::to_string(kFrames)
            + " frames of camera1; its last warning: "), std::string::npos) << summary.text();
        // Said after "no runtime is chosen" when the runtime choice was held up past the frames.
        const std::string reason = "vyhost: camera camera1: none of its " + std::to_string(kFrames)
            + " frames came back with objects; ";
        const size_t at = run.errorOutput.find(reason);
        ASSERT_NE(at, std::string::npos) << run.describe();
        const std::string why = run.errorOutput.substr(at, run.errorOutput.find('\n', at) - at);
        EXPECT_NE(why.find("the plug-in's last warnings about it, latest first: Warning! "), std::string::npos)
            << run.describe();
    }

    // A "truth" line per frame, its boxes inside the picture.
    const auto truths = run.linesOfType("truth");
    ASSERT_EQ(truths.size(), size_t(kFrames));
    for (const VyhostLine* truth: truths)
    {
        const int64_t width = integerAt(*truth, {"width"});
        yyjson_val* box = yyjson_arr_get(truth->at({"boxes"}), 0);
        ASSERT_TRUE(box) << truth->text();
        EXPECT_LE(yyjson_get_sint(yyjson_obj_get(box, "x")) + yyjson_get_sint(yyjson_obj_get(box, "width")),
            width) << truth->text();
        EXPECT_TRUE(yyjson_is_str(yyjson_obj_get(box, "colour"))) << truth->text();
    }
}

// A site without cloud: the plug-in never connects, and the summary says so.
TEST(VyhostScenarioRun, AnUnconnectedSiteIsShownAsTheReasonForNoMetadata)
{
    ScopedTempDirectory hostDirectory;
    ScopedTempDirectory iniDirectory;
    const VyhostRun run = runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--scenario", VYHOST_SCENARIOS_DIR "/unconnected.json",
            "--host-dir", hostDirectory.path().string(), "--fps", "25", "--frames", "10"},
        {"VY_INI_DIR=" + iniDirectory.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    const std::string log = pluginLog(hostDirectory.path());
    EXPECT_NE(log.find("Server/Site not connected to cloud."), std::string::npos) << log;
    EXPECT_EQ(log.find("Tried sending message to inference engine"), std::string::npos) << log;
    const VyhostLine& summary = summaryOf(run);
    EXPECT_NE(summary.string("noMetadataReason").find("not connected to the cloud"), std::string::npos)
        << run.describe();
    EXPECT_NE(summary.string("noMetadataReason").find("camera1"), std::string::npos) << summary.text();
    // The frames are in a count: the plug-in's own, of the frames it turned away.
    EXPECT_EQ(integerAt(summary, {"framesRefused", "camera1", "notConnected"}), 10) << summary.text();
}

// Timed actions reach the plug-in and every one is answered on a line of its own, buttons
// and actions it does not know included; a camera switched off gets no frames.
TEST(VyhostScenarioRun, UserActionsAreSentAndAnswered)
{
    // "hall" is switched on at the run's end, a frame's time after the last frame is due; by then
    // the actions before it must be done, or it is refused.
    const int frames = framesOutlastingQuickActions(5);
    ScopedTempDirectory directory;
    const std::string scenario = directory.file("actions.json");
    vyai::test::writeFile(scenario, R"({
        "cameras": [{"name": "door"}, {"name": "hall", "enabled": false}],
        "actions": [
            {"at": 0, "do": "openSettings", "camera": "door"},
            {"at": 0, "do": "applySettings", "camera": "hall", "values": {"a": 1}},
            {"at": 0, "do": "pressButton", "camera": "door", "button": "noSuchButton"},
            {"at": 0, "do": "engineAction", "action": "resetDevice", "camera": "door"},
            {"at": 0, "do": "applySettings", "camera": "door", "values": {"fakeEnabled": true}},
            {"at": )" + std::to_string(frames / 5.0)
        + R"(, "do": "setDeviceEnabled", "camera": "hall", "enabled": true}
        ]})");
    const VyhostRun run = runVyhost(VYHOST_PATH, {"--plugin", VY_FAKE_INTEGRATION_PATH,
        "--scenario", scenario, "--fps", "5", "--frames", std::to_string(frames)});
    // The settings of a camera switched off and a button no dialog showed were refused.
    ASSERT_EQ(run.exitCode, vyhost::kExitActionRefused) << run.describe();

    const auto results = run.linesOfType("actionResult");
    ASSERT_EQ(results.size(), 4U) << run.describe();
    EXPECT_EQ(results[0]->string("action"), "applySettings");
    EXPECT_EQ(results[0]->string("camera"), "hall");
    EXPECT_NE(results[0]->string("error"), "");
    EXPECT_EQ(results[1]->string("action"), "pressButton");
    EXPECT_EQ(results[1]->string("id"), "noSuchButton");
    EXPECT_EQ(results[1]->string("error"), "button not shown");
    EXPECT_EQ(results[2]->string("action"), "engineAction");
    EXPECT_EQ(results[2]->string("id"), "resetDevice");
    EXPECT_EQ(results[3]->string("action"), "setDeviceEnabled");
    EXPECT_EQ(results[3]->string("error"), "");

    std::vector<std::string> requests;
    for (const VyhostLine* line: run.linesOfType("settingsModel"))
        requests.push_back(line->string("camera") + " " + line->string("request"));
    // Each agent's start, the opened dialog and the applied values.
    EXPECT_EQ(requests, (std::vector<std::string>{"door applySettings", "door openSettings",
        "door applySettings", "hall applySettings"})) << run.describe();
    EXPECT_EQ(run.linesOfType("deviceManifest").size(), 2U);

    const VyhostLine& summary = summaryOf(run);
    EXPECT_EQ(integerAt(summary, {"framesPushed", "door"}), frames);
    // Each camera's feeder keeps its own time: on a loaded machine hall's later frames may come
    // only once it was switched on, and then go to it. Its first, due well before, is skipped.
    const int64_t skipped = integerAt(summary, {"framesSkipped"});
    EXPECT_GE(skipped, 1) << summary.text();
    EXPECT_EQ(integerAt(summary, {"framesPushed", "hall"}) + skipped, frames) << summary.text();
}

// A user presses only what the dialog in front of them shows: a button of the camera's last
// dialog that neither it nor anything around it hides.
TEST(VyhostScenarioRun, OnlyAButtonTheLatestDialogShowsCanBePressed)
{
    ScopedTempDirectory directory;
    const std::string scenario = directory.file("buttons.json");
    const std::pair<const char*, const char*> presses[] = {
        {"fakeButton", "button not shown"}, //< before the dialog was opened
        {"<open>", ""},
        {"fakeButton", ""},
        {"sectionButton", ""},
        {"hiddenButton", "button not shown"},
        {"buriedButton", "button not shown"},
        {"fakeButton", ""}, //< a button's answer without a dialog leaves the dialog open
        {"<off and on>", ""},
        {"fakeButton", "button not shown"}, //< a new agent: its dialog was never opened
    };
    std::string actions;
    double at = 0;
    for (const auto& [button, error]: presses)
    {
        const std::string when = R"({"at": )" + std::to_string(at += 0.01) + R"(, "camera": "door", )";
        if (button == std::string("<open>"))
            actions += when + R"("do": "openSettings"},)";
        else if (button == std::string("<off and on>"))
            actions += when + R"("do": "setDeviceEnabled", "enabled": false},)" + when
                + R"("do": "setDeviceEnabled", "enabled": true},)";
        else
            actions += when + R"("do": "pressButton", "button": ")" + button + R"("},)";
    }
    actions.pop_back();
    vyai::test::writeFile(scenario, R"({"cameras": [{"name": "door"}], "actions": [)" + actions + "]}");
    const VyhostRun run = runVyhost(VYHOST_PATH, {"--plugin", VY_FAKE_INTEGRATION_PATH,
        "--scenario", scenario, "--fps", "50", "--frames", std::to_string(framesOutlastingQuickActions(50))});
    ASSERT_EQ(run.exitCode, vyhost::kExitActionRefused) << run.describe();

    std::vector<const VyhostLine*> pressed;
    for (const VyhostLine* line: run.linesOfType("actionResult"))
    {
        if (line->string("action") == "pressButton")
            pressed.push_back(line);
    }
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [button, error]: presses)
    {
        if (button[0] != '<')
            expected.emplace_back(button, error);
    }
    ASSERT_EQ(pressed.size(), expected.size()) << run.describe();
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(pressed[i]->string("id"), expected[i].first) << i;
        EXPECT_EQ(pressed[i]->string("error"), expected[i].second) << pressed[i]->text();
    }
}

// A user sets or presses only what the dialog shows: a misspelled or hidden setting or button
// is refused, on standard output and in plain words on standard error, and the run ends with
// its own status; one the scenario marks "ifShown" is passed over.
TEST(VyhostScenarioRun, ASettingOrButtonTheDialogDoesNotShowFailsTheRunWithTheReason)
{
    const struct
    {
        const char* name;
        const char* action; //< after the dialog was opened
        int exitCode;
        const char* said; //< on standard error; "" for nothing refused
    } cases[] = {
        {"shownSetting", R"("do": "applySettings", "values": {"fakeEnabled": true})", vyhost::kExitCompleted, ""},
        {"misspelledSetting", R"("do": "applySettings", "values": {"fakeEnabled": true, "fakeEnabld": true})",
            vyhost::kExitActionRefused, "applySettings on camera door at 0.1 s refused: setting not shown: fakeEnabld"},
        {"hiddenSetting", R"("do": "applySettings", "values": {"hiddenSetting": 3})",
            vyhost::kExitActionRefused, "applySettings on camera door at 0.1 s refused: setting not shown: hiddenSetting"},
        {"misspelledButton", R"("do": "pressButton", "button": "fakeButon")",
            vyhost::kExitActionRefused, "pressButton \"fakeButon\" on camera door at 0.1 s refused: button not shown"},
        {"settingIfShown", R"("do": "applySettings", "values": {"hiddenSetting": 3}, "ifShown": true)",
            vyhost::kExitCompleted, ""},
        {"buttonIfShown", R"("do": "pressButton", "button": "hiddenButton", "ifShown": true)",
            vyhost::kExitCompleted, ""},
        // A button sends the dialog's values with it: only those the dialog shows.
        {"buttonWithShownValues", R"("do": "pressButton", "button": "fakeButton", "values": {"fakeEnabled": true})",
            vyhost::kExitCompleted, ""},
        {"buttonWithValuesNotShown",
            R"("do": "pressButton", "button": "fakeButton", "values": {"fakeEnabled": true, "notAKey": 1, "hiddenSetting": 2})",
            vyhost::kExitActionRefused,
            "pressButton \"fakeButton\" on camera door at 0.1 s refused: setting not shown: hiddenSetting, notAKey"},
        {"buttonWithValuesIfShown", R"("do": "pressButton", "button": "fakeButton", "values": {"notAKey": 1}, "ifShown": true)",
            vyhost::kExitCompleted, ""},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        ScopedTempDirectory directory;
        const std::string scenario = directory.file("refused.json");
        vyai::test::writeFile(scenario, std::string(R"({"cameras": [{"name": "door"}], "actions": [
            {"at": 0, "do": "openSettings", "camera": "door"},
            {"at": 0.1, "camera": "door", )") + c.action + "}]}");
        const VyhostRun run = runVyhost(VYHOST_PATH, {"--plugin", VY_FAKE_INTEGRATION_PATH,
            "--scenario", scenario, "--fps", "50", "--frames", std::to_string(framesOutlastingQuickActions(50))});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.describe();
        EXPECT_EQ(run.lines.back().type(), "summary") << run.describe();
        if (*c.said)
        {
            EXPECT_NE(run.errorOutput.find(std::string("vyhost: ") + c.said), std::string::npos) << run.describe();
            EXPECT_NE(run.errorOutput.find("vyhost: 1 scenario actions were refused"), std::string::npos)
                << run.describe();
        }
        else
        {
            EXPECT_EQ(run.errorOutput.find("refused"), std::string::npos) << run.describe();
        }
    }
}

// Cameras of mixed rates in one run: --seconds gives each camera that many seconds of frames at
// its own rate (--fps for one without), --frames the same count to each, and each camera stamps
// its frames one of its own periods apart.
TEST(VyhostScenarioRun, EachCameraPushesFramesAtItsOwnRate)
{
    ScopedTempDirectory directory;
    const std::string scenario = directory.file("rates.json");
    vyai::test::writeFile(scenario, R"({"cameras": [{"name": "fast"}, {"name": "slow", "fps": 4}]})");
    const std::map<std::string, int64_t> periodsUs = {{"fast", 50'000}, {"slow", 250'000}};
    const struct
    {
        std::vector<std::string> bound;
        std::map<std::string, int64_t> frames;
    } cases[] = {
        {{"--seconds", "1.5"}, {{"fast", 30}, {"slow", 6}}},
        {{"--frames", "5"}, {{"fast", 5}, {"slow", 5}}},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.bound[0]);
        std::vector<std::string> arguments = {"--plugin", VY_FAKE_INTEGRATION_PATH, "--scenario", scenario, "--fps", "20"};
        arguments.insert(arguments.end(), c.bound.begin(), c.bound.end());
        const VyhostRun run = runVyhost(VYHOST_PATH, arguments);
        ASSERT_EQ(run.exitCode, vyhost::kExitCompleted) << run.describe();

        const VyhostLine& summary = summaryOf(run);
        std::map<std::string, std::vector<int64_t>> timestamps;
        for (const VyhostLine* truth: run.linesOfType("truth"))
        {
            std::vector<int64_t>& camera = timestamps[truth->string("camera")];
            EXPECT_EQ(integerAt(*truth, {"frame"}), (int64_t) camera.size()) << truth->text();
            camera.push_back(integerAt(*truth, {"timestampUs"}));
        }
        for (const auto& [camera, frames]: c.frames)
        {
            SCOPED_TRACE(camera);
            EXPECT_EQ(integerAt(summary, {"framesPushed", camera.c_str()}), frames) << summary.text();
            const std::vector<int64_t>& stamps = timestamps[camera];
            ASSERT_EQ((int64_t) stamps.size(), frames) << run.describe();
            // A period is rounded once to the clock's ticks, then added up.
            for (size_t i = 1; i < stamps.size(); ++i)
                EXPECT_NEAR(stamps[i] - stamps[0], (int64_t) i * periodsUs.at(camera), 1) << i;
        }
    }
}

// SIGTERM and SIGINT end a run cleanly: the summary is printed, no temporary directory is
// left, and the process is gone when the run returns.
TEST(VyhostScenarioRun, AStopSignalEndsTheRunCleanly)
{
    for (const int signal: {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(signal);
        ScopedTempDirectory temporary;
        ScopedTempDirectory iniDirectory;
        const VyhostRun run = runVyhost(VYHOST_PATH,
            {"--plugin", VY_PLUGIN_PATH, "--fps", "20", "--seconds", "600"},
            {"TMPDIR=" + temporary.path().string(), "VY_INI_DIR=" + iniDirectory.path().string()},
            vyhostRunLimit(), VyhostInterrupt{R"("type":"truth")", signal});
        EXPECT_EQ(run.exitCode, 1) << run.describe();
        const VyhostLine& summary = summaryOf(run);
        EXPECT_FALSE(yyjson_get_bool(summary.at({"completed"}))) << summary.text();
        EXPECT_EQ(integerAt(summary, {"leakedObjects"}), 0) << summary.text();
        EXPECT_TRUE(hasLogLine(run, "stopped early: signal")) << run.describe();
        EXPECT_TRUE(std::filesystem::is_empty(temporary.path()))
            << std::filesystem::directory_iterator(temporary.path())->path();
    }
}

// A scenario that cannot be used stops vyhost before anything runs, naming the field.
TEST(VyhostScenarioRun, AMalformedScenarioIsRefusedWithTheFieldNamed)
{
    ScopedTempDirectory directory;
    const auto scenarioFile = [&directory](const char* name, const char* text)
        {
            const std::string path = directory.file(name);
            vyai::test::writeFile(path, text);
            return path;
        };
    struct Case
    {
        std::string file;
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {scenarioFile("bad.json", R"({"cameras": [{"name": "a", "enabled": "yes"}]})"), {},
            "cameras[0].enabled: must be true or false"},
        {directory.file("missing.json"), {},
            "cannot read the scenario " + directory.file("missing.json") + ": No such file or directory"},
        {directory.path().string(), {}, "cannot read the scenario " + directory.path().string() + ": it is a directory"},
        // A relative path is named with the file it was taken for.
        {"no/such.json", {},
            "cannot read the scenario no/such.json (" + (std::filesystem::current_path() / "no/such.json").string()
                + "): No such file or directory"},
        // Mistakes that would otherwise run to a silent success.
        {scenarioFile("late.json", R"({"actions": [{"at": 50, "do": "openSettings", "camera": "camera1"}]})"),
            {"--seconds", "2"}, "actions[0].at: lies past the run's end, 2 s after the first frame"},
        {scenarioFile("misspelled.json", R"({"ini": {"sendFramesOverride": true, "logToConsol": true}})"), {},
            "ini.logToConsol: the plug-in has no option of this name"},
        {scenarioFile("rate.json", R"({"cameras": [{"name": "a", "fps": "25"}]})"), {}, "cameras[0].fps: must be a number"},
        {scenarioFile("no_frame.json", R"({"cameras": [{"name": "a"}, {"name": "b", "fps": 0.2}]})"),
            {"--seconds", "2"}, "cameras[1].fps: --seconds at this rate makes no frame"},
        {scenarioFile("no_package.json", R"({"actions": [
            {"do": "pressButton", "camera": "camera1", "button": "libraryChoice_Generic CPU"}]})"), {},
            "cloud.runtimePackage: missing, but actions[0] presses the runtime choice"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"--plugin", VY_FAKE_INTEGRATION_PATH, "--scenario", c.file};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const VyhostRun run = runVyhost(VYHOST_PATH, arguments);
        EXPECT_EQ(run.exitCode, 2) << run.describe();
        EXPECT_TRUE(run.lines.empty()) << run.describe();
        EXPECT_NE(run.errorOutput.find(c.message), std::string::npos) << run.describe();
    }
}

// Standard output that cannot be written fails the run instead of ending it silently.
TEST(VyhostScenarioRun, StandardOutputWriteErrorsFailTheRun)
{
    for (const char* script: {
        R"("$0" --plugin "$1" --fps 100 --frames 50 >/dev/full)",
        R"(set -o pipefail; "$0" --plugin "$1" --fps 100 --frames 50 | head -c 1 >/dev/null)"})
    {
        SCOPED_TRACE(script);
        const VyhostRun run = runVyhost("/bin/bash", {"-c", script, VYHOST_PATH, VY_FAKE_INTEGRATION_PATH});
        EXPECT_EQ(run.exitCode, 1) << run.describe();
        EXPECT_NE(run.errorOutput.find("cannot write standard output"), std::string::npos)
            << run.describe();
    }
}

} // namespace
