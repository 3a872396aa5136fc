// What vyhost tells a user about why a run went as it did: why a camera got no objects, what
// the dialog showed instead of what a wait looked for, which actions were refused, which
// device id is which camera.

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_temp_directory.h"
#include "test_files.h"
#include "time_factor.h"
#include "vyhost_process.h"

#include "host/exit_status.h"
#include "host/scenario.h"

namespace {

/** vyhost's plain line on standard error that starts with `start`; empty when there is none. */
std::string errorLineStarting(const VyhostRun& run, const std::string& start)
{
    const size_t at = run.errorOutput.find(start);
    if (at == std::string::npos)
        return {};
    return run.errorOutput.substr(at, run.errorOutput.find('\n', at) - at);
}

// The model of the built-in scenario is answered 404: the camera's dialog shows the download's
// error, and that is what the reason names first. The warnings of the first seconds (no runtime
// installed yet, the device's cloud parameters not there yet) were resolved long before the
// run ended, and are not named.
TEST(VyhostRunReasons, ACameraWithoutObjectsIsToldWhatStillStandsWithTheDialogsErrorsFirst)
{
    std::string scenario = vyhost::builtInScenarioText();
    const std::string package = R"("runtimePackage": {},)";
    const size_t at = scenario.find(package);
    ASSERT_NE(at, std::string::npos);
    scenario.insert(at + package.size(), R"( "faults": {"modelDownload": {"status": 404}},)");
    ScopedTempDirectory directory;
    ScopedTempDirectory iniDirectory;
    vyai::test::writeFile(directory.file("model_404.json"), scenario);
    const auto seconds = vyai::test::scaled(std::chrono::seconds(6));
    const VyhostRun run = runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--scenario", directory.file("model_404.json"), "--host-dir",
            directory.file("host"), "--seconds", std::to_string(seconds.count())},
        {"VY_INI_DIR=" + iniDirectory.path().string()}, vyhostRunLimit() + seconds);
    ASSERT_EQ(run.exitCode, vyhost::kExitNoObjects) << run.describe();

    const std::string reason = errorLineStarting(run, "vyhost: camera camera1: none of its ");
    ASSERT_FALSE(reason.empty()) << run.describe();
    const std::string objects = " frames came back with objects; ";
    ASSERT_NE(reason.find(objects), std::string::npos) << reason;
    const std::string why = reason.substr(reason.find(objects) + objects.size());
    EXPECT_TRUE(why.starts_with("its dialog shows: \"Model Colour boxes has errors: ")) << reason;
    EXPECT_NE(why.find("404"), std::string::npos) << reason;
    EXPECT_EQ(why.find("There is no installed runtime"), std::string::npos) << reason;
    EXPECT_EQ(why.find("still waiting for its cloud parameters"), std::string::npos) << reason;
}

// The built-in scenario's cloud and camera, but no one chooses a runtime: the reason says so
// first, with the runtimes the dialog offers, before the device's wait for its cloud
// parameters, which wait for a runtime.
TEST(VyhostRunReasons, ACameraWithoutARuntimeChosenIsToldThatNoneIs)
{
    std::string scenario = vyhost::builtInScenarioText();
    const size_t actions = scenario.find(R"("actions": [)");
    ASSERT_NE(actions, std::string::npos);
    scenario = scenario.substr(0, actions) + R"("actions": []})";
    ScopedTempDirectory directory;
    ScopedTempDirectory iniDirectory;
    vyai::test::writeFile(directory.file("no_runtime.json"), scenario);
    const VyhostRun run = runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--scenario", directory.file("no_runtime.json"), "--host-dir",
            directory.file("host"), "--fps", "10", "--frames", "5"},
        {"VY_INI_DIR=" + iniDirectory.path().string()});
    ASSERT_EQ(run.exitCode, vyhost::kExitNoObjects) << run.describe();

    const std::string reason = errorLineStarting(run, "vyhost: camera camera1: none of its ");
    const std::string objects = " frames came back with objects; ";
    ASSERT_NE(reason.find(objects), std::string::npos) << run.describe();
    const std::string why = reason.substr(reason.find(objects) + objects.size());
    EXPECT_TRUE(why.starts_with("no runtime is chosen; its dialog offers \"")) << reason;
    EXPECT_NE(why.find("\"Generic CPU\""), std::string::npos) << reason;
}

// A camera at 2 fps has its frames inferred, but the tracker reports an object only from
// answers less than half a second apart, so none comes back: the reason says that, first, and
// not that the plug-in logged nothing about it.
TEST(VyhostRunReasons, ACameraWhoseAnswersComeHalfASecondApartIsToldTheTrackerReportsNone)
{
    ScopedTempDirectory directory;
    ScopedTempDirectory iniDirectory;
    const auto seconds = vyai::test::scaled(std::chrono::seconds(4));
    const VyhostRun run = runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--host-dir", directory.file("host"), "--fps", "2", "--seconds",
            std::to_string(seconds.count())},
        {"VY_INI_DIR=" + iniDirectory.path().string()}, vyhostRunLimit() + seconds);
    ASSERT_EQ(run.exitCode, vyhost::kExitNoObjects) << run.describe();
    ASSERT_GT(integerAt(run.lines.back(), {"inference", "inferred"}), 0) << run.describe();

    const std::string reason = errorLineStarting(run, "vyhost: camera camera1: none of its ");
    const std::string objects = " frames came back with objects; ";
    ASSERT_NE(reason.find(objects), std::string::npos) << run.describe();
    const std::string why = reason.substr(reason.find(objects) + objects.size());
    EXPECT_TRUE(why.starts_with("the plug-in inferred its frames (")) << reason;
    EXPECT_NE(why.find("at 2 fps its answers came at least 0.5 s apart: the plug-in's tracker reports objects only "
                       "from answers less than 0.5 s apart"),
        std::string::npos)
        << reason;
}

// A scenario with only "actions" gets a cloud that serves no pipeline: the switch it waits for
// never shows. The wait ends with the frames, not its own ten seconds later, and says what the
// dialog showed instead; a dialog looked at again is written only when it changed. The actions
// it held up past the last frame end at once, refused, without a dialog: each look at a dialog
// takes about a second while the camera waits for its cloud parameters, which each held-up
// action would add to the run.
TEST(VyhostRunReasons, DialogWaitsEndWithTheFramesAndTheActionsTheyHeldUpAreRefused)
{
    ScopedTempDirectory directory;
    ScopedTempDirectory iniDirectory;
    vyai::test::writeFile(directory.file("actions.json"), R"({"actions": [
        {"at": 0.2, "do": "openSettings", "camera": "camera1", "untilShown": ["deviceActiveSwitch"]},
        {"at": 0.4, "do": "openSettings", "camera": "camera2", "untilShown": ["noSuchItem"]},
        {"at": 0.6, "do": "openSettings", "camera": "camera2"}]})");
    const VyhostRun run = runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--scenario", directory.file("actions.json"), "--host-dir",
            directory.file("host"), "--cameras", "2", "--fps", "10", "--seconds", "2"},
        {"VY_INI_DIR=" + iniDirectory.path().string()});
    ASSERT_EQ(run.exitCode, vyhost::kExitActionRefused) << run.describe();

    const std::string note = errorLineStarting(run,
        "vyhost: camera camera1: the dialog did not show \"deviceActiveSwitch\" before the frames ended");
    ASSERT_FALSE(note.empty()) << run.describe();
    // The dialog of a site with no runtime chosen: a banner, and the runtimes' buttons.
    EXPECT_NE(note.find("; it shows banners: \""), std::string::npos) << note;
    EXPECT_NE(note.find("; buttons: libraryChoice_"), std::string::npos) << note;

    // Of the wait's looks, the first is written and then only a changed dialog; camera2's
    // dialog is never opened.
    const std::string* previous = nullptr;
    int looks = 0;
    int unchanged = 0;
    for (const VyhostLine* line: run.linesOfType("settingsModel"))
    {
        if (line->string("request") != "openSettings")
            continue;
        EXPECT_EQ(line->string("camera"), "camera1") << line->text();
        ++looks;
        unchanged += previous && line->text() == *previous;
        previous = &line->text();
    }
    EXPECT_GE(looks, 1) << run.describe();
    EXPECT_EQ(unchanged, 0) << run.describe();

    yyjson_val* refused = run.lines.back().at({"actionsRefused"});
    ASSERT_EQ(yyjson_arr_size(refused), 2U) << run.describe();
    for (const char* at: {"0.4", "0.6"})
    {
        EXPECT_NE(run.errorOutput.find(std::string("vyhost: openSettings on camera camera2 at ") + at
                      + " s refused: held up past the last frame"),
            std::string::npos)
            << run.describe();
    }
}

// A stop signal during a dialog wait ends it, and the note says the run was stopped: the signal
// mostly comes while the plug-in answers a look, and ends the frames too, but the frames did
// not end on their own.
TEST(VyhostRunReasons, ADialogWaitEndedByAStopSignalSaysTheRunWasStopped)
{
    ScopedTempDirectory directory;
    ScopedTempDirectory iniDirectory;
    vyai::test::writeFile(directory.file("wait.json"), R"({"actions": [
        {"at": 0.2, "do": "openSettings", "camera": "camera1", "untilShown": ["noSuchItem"]}]})");
    const VyhostRun run = runVyhost(VYHOST_PATH,
        {"--plugin", VY_PLUGIN_PATH, "--scenario", directory.file("wait.json"), "--host-dir", directory.file("host"),
            "--fps", "10", "--seconds", "600"},
        {"VY_INI_DIR=" + iniDirectory.path().string()}, vyhostRunLimit(),
        VyhostInterrupt{R"("request":"openSettings")", SIGINT});
    ASSERT_EQ(run.exitCode, vyhost::kExitFailed) << run.describe();
    EXPECT_FALSE(errorLineStarting(run,
        "vyhost: camera camera1: the dialog did not show \"noSuchItem\" before the run was stopped; it shows ")
                     .empty())
        << run.describe();
    EXPECT_EQ(run.errorOutput.find("before the frames ended"), std::string::npos) << run.describe();
}

// Refused actions are listed in the summary with their reasons, which is why the run exits 3;
// each camera's device id, as the plug-in's log names it, is on a line of its own at the start.
TEST(VyhostRunReasons, TheSummaryListsTheRefusedActionsAndEachCameraIsMappedToItsDeviceId)
{
    ScopedTempDirectory directory;
    vyai::test::writeFile(directory.file("refused.json"), R"({
        "cameras": [{"name": "door", "id": "{2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F6A}"}, {"name": "hall"}],
        "actions": [
            {"at": 0, "do": "pressButton", "camera": "door", "button": "noSuchButton"},
            {"at": 0, "do": "openSettings", "camera": "door"},
            {"at": 0.1, "do": "applySettings", "camera": "door", "values": {"notAKey": 1}}]})");
    const VyhostRun run = runVyhost(VYHOST_PATH, {"--plugin", VY_FAKE_INTEGRATION_PATH, "--scenario",
        directory.file("refused.json"), "--fps", "10", "--frames", std::to_string(framesOutlastingQuickActions(10))});
    ASSERT_EQ(run.exitCode, vyhost::kExitActionRefused) << run.describe();

    std::vector<std::string> mapped;
    for (const VyhostLine* line: run.linesOfType("log"))
    {
        if (!line->string("deviceId").empty())
            mapped.push_back(line->string("camera") + " " + line->string("deviceId") + ": " + line->string("message"));
    }
    ASSERT_EQ(mapped.size(), 2U) << run.describe();
    EXPECT_EQ(mapped[0], "door 2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a: "
        "camera door is device 2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a");
    EXPECT_TRUE(mapped[1].starts_with("hall ")) << mapped[1];

    const VyhostLine& summary = run.lines.back();
    ASSERT_EQ(summary.type(), "summary") << run.describe();
    yyjson_val* refused = summary.at({"actionsRefused"});
    ASSERT_EQ(yyjson_arr_size(refused), 2U) << summary.text();
    const auto member = [](yyjson_val* item, const char* key) {
        const char* text = yyjson_get_str(yyjson_obj_get(item, key));
        return std::string(text ? text : "");
    };
    yyjson_val* button = yyjson_arr_get(refused, 0);
    EXPECT_EQ(member(button, "do"), "pressButton");
    EXPECT_EQ(member(button, "camera"), "door");
    EXPECT_EQ(member(button, "id"), "noSuchButton");
    EXPECT_EQ(member(button, "reason"), "button not shown");
    yyjson_val* setting = yyjson_arr_get(refused, 1);
    EXPECT_EQ(member(setting, "do"), "applySettings");
    EXPECT_DOUBLE_EQ(yyjson_get_real(yyjson_obj_get(setting, "at")), 0.1);
    EXPECT_EQ(member(setting, "reason"), "setting not shown: notAKey");
}

} // namespace
