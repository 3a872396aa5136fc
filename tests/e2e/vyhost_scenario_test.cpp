/*
 * Tests vyhost's scenario reader, parseScenario, on the example files in VYHOST_SCENARIOS_DIR, on
 * the built-in scenario text and on inline JSON. Each call passes the text and a camera count,
 * which supplies the cameras when the scenario lists none. A test then checks either the filled-in
 * Scenario fields or the start of the error message, which names the bad field by its path.
 * Further tests check derived results: whether a camera expects objects, and the refusal of
 * actions due after a run's end, worked out from parsed command-line options. The last test reads
 * every scenario together to check that one model UUID is never served as two different models.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <common/json_text.h>

#include "host/command_line.h"
#include "host/scenario.h"

namespace {

using namespace vyhost;

/** A JSON value as compact text. */
std::string writtenJson(yyjson_val* value)
{
    // Flags 0 give compact text in a buffer that the caller must release with free; a null result,
    // when writing fails, becomes an empty string.
    char* text = yyjson_val_write(value, 0, nullptr);
    std::string result = text ? text : "";
    std::free(text);
    return result;
}

// Reads a whole example file into a string; a missing or unreadable file gives an empty string,
// which the first test asserts against before parsing.
std::string exampleScenario(const char* name)
{
    // VYHOST_SCENARIOS_DIR is a build-time definition naming the examples' folder.
    std::ifstream file(std::string(VYHOST_SCENARIOS_DIR) + "/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Checks only that each text parses; the built-in scenario is also checked for the camera count it
// was given and for its cloud settings.
TEST(VyhostScenario, TheExamplesAndTheBuiltInScenarioAreRead)
{
    for (const char* name: {"connected.json", "unconnected.json"})
    {
        const std::string text = exampleScenario(name);
        ASSERT_FALSE(text.empty()) << name;
        const ParsedScenario parsed = parseScenario(text, 1);
        EXPECT_TRUE(parsed.scenario) << name << ": " << parsed.error;
    }
    // The built-in text lists no cameras of its own, so the count 3 passed here becomes its three
    // cameras.
    const ParsedScenario builtIn = parseScenario(builtInScenarioText(), 3);
    ASSERT_TRUE(builtIn.scenario) << builtIn.error;
    EXPECT_EQ(builtIn.scenario->cameras.size(), 3U);
    EXPECT_TRUE(builtIn.scenario->cloudToken);
    EXPECT_TRUE(builtIn.scenario->cloudSystemId);
    EXPECT_EQ(builtIn.scenario->cloud.token, builtIn.scenario->cloudToken);
    // Its cloud serves the runtime archive built here.
    EXPECT_EQ(builtIn.scenario->cloud.runtimePackage, R"({"path":")" VY_STANDIN_RUNTIME_PACKAGE R"("})");
}

TEST(VyhostScenario, EveryFieldIsReadAndDefaultsAreFilledIn)
{
    // The count 5 is ignored because the file lists its own two cameras.
    const ParsedScenario parsed = parseScenario(exampleScenario("connected.json"), 5);
    ASSERT_TRUE(parsed.scenario) << parsed.error;
    const Scenario& scenario = *parsed.scenario;
    EXPECT_EQ(scenario.serverId, "{0f4a6c2e-1b3d-4e5f-8a9b-0c1d2e3f4a5b}");
    EXPECT_EQ(scenario.siteId, "{7e8f9a0b-1c2d-4e3f-9a5b-6c7d8e9f0a1b}");
    EXPECT_EQ(scenario.cloudToken, "demo-token");
    EXPECT_EQ(scenario.cloud.systemId, scenario.cloudSystemId);

    // The scenario's cameras, not --cameras; a camera without id gets one.
    ASSERT_EQ(scenario.cameras.size(), 2U);
    const CameraScenario& entrance = scenario.cameras[0];
    EXPECT_EQ(entrance.deviceId, "{2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a}");
    EXPECT_EQ(entrance.vyAI, R"({"PluginEnabled":true})");
    ASSERT_TRUE(entrance.scene.boxes);
    ASSERT_EQ(entrance.scene.boxes->size(), 2U);
    EXPECT_EQ((*entrance.scene.boxes)[0].colourName, "red");
    EXPECT_EQ((*entrance.scene.boxes)[1].color.u, 54);
    EXPECT_EQ((*entrance.scene.boxes)[0].dx, 6);
    EXPECT_FALSE(scenario.cameras[1].enabled);
    EXPECT_FALSE(scenario.cameras[1].scene.boxes);
    // 38 characters is the braced UUID form (32 hex digits, 4 hyphens, 2 braces), so a camera
    // without an id gets a full generated one.
    EXPECT_EQ(scenario.cameras[1].deviceId.size(), 38U);

    // Offers are keyed by device id; faults by route.
    ASSERT_EQ(scenario.cloud.offers.count(entrance.deviceId), 1U);
    EXPECT_EQ(scenario.cloud.offers.at(entrance.deviceId).size(), 1U);
    ASSERT_EQ(scenario.cloud.faults.count(vy::standins::CloudStandin::Route::reset), 1U);
    // delayMs in the file becomes a millisecond duration, so 200 in the file gives count() 200.
    EXPECT_EQ(scenario.cloud.faults.at(vy::standins::CloudStandin::Route::reset).delay.count(), 200);

    // Ini values as the file holds them, true as 1.
    ASSERT_EQ(scenario.ini.size(), 3U);
    // Ini options keep the file's order as a vector of pairs, so index 2 is the third option
    // written.
    EXPECT_EQ(scenario.ini[0], (std::pair<std::string, std::string>{"sendFramesOverride", "1"}));
    EXPECT_EQ(scenario.ini[2], (std::pair<std::string, std::string>{"alwaysShowRecoveryButtons", "1"}));

    // Actions are indexed in the order the parser keeps, which the next test shows to be time
    // order.
    ASSERT_EQ(scenario.actions.size(), 5U);
    EXPECT_EQ(scenario.actions[1].kind, UserAction::Kind::applySettings);
    EXPECT_EQ(scenario.actions[0].untilShown, std::vector<std::string>{"clearCacheButton"});
    EXPECT_EQ(scenario.actions[1].values.at("deviceActiveSwitch"), "true");
    EXPECT_TRUE(scenario.actions[1].ifShown);
    EXPECT_EQ(scenario.actions[2].id, "clearCacheButton");
    EXPECT_EQ(scenario.actions[4].kind, UserAction::Kind::engineAction);
    EXPECT_EQ(scenario.actions[4].id, "retryModelDownloads");
}

// The engineAction due at 1 s is listed second but ends up first; null systemId and token leave
// both unset rather than failing.
TEST(VyhostScenario, ActionsRunInTimeOrderAndTheCloudMayBeAbsent)
{
    const ParsedScenario parsed = parseScenario(R"({
        "cloud": {"systemId": null, "token": null},
        "actions": [
            {"at": 2, "do": "openSettings", "camera": "camera2"},
            {"at": 1, "do": "engineAction", "action": "clearCache"}
        ]})", 2);
    ASSERT_TRUE(parsed.scenario) << parsed.error;
    EXPECT_FALSE(parsed.scenario->cloudToken);
    EXPECT_FALSE(parsed.scenario->cloud.systemId);
    ASSERT_EQ(parsed.scenario->actions.size(), 2U);
    // The engine action names no camera, so its camera stays empty.
    EXPECT_EQ(parsed.scenario->actions[0].id, "clearCache");
    EXPECT_EQ(parsed.scenario->actions[0].camera, "");
    EXPECT_EQ(parsed.scenario->actions[1].camera, "camera2");
}

// The storage's downloads misbehave as the scenario says: the model's body and the runtime package.
TEST(VyhostScenario, DownloadFaultsAreRead)
{
    // The modelDownload and runtimePackage faults go to their own fields, not to the route-keyed
    // faults map, which the last check expects to stay empty.
    const ParsedScenario parsed = parseScenario(R"({"cloud": {"faults": {
        "modelDownload": {"status": 503, "delayMs": 20},
        "runtimePackage": {"stallAfter": 100, "cutAfter": 10}}}})", 1);
    ASSERT_TRUE(parsed.scenario) << parsed.error;
    const auto& model = parsed.scenario->cloud.modelFault;
    ASSERT_TRUE(model);
    EXPECT_EQ(model->status, 503);
    EXPECT_EQ(model->delay.count(), 20);
    // A fault without stallAfter leaves it unset rather than zero.
    EXPECT_FALSE(model->stallAfter);
    const auto& package = parsed.scenario->cloud.packageFault;
    ASSERT_TRUE(package);
    EXPECT_EQ(package->stallAfter, 100U);
    // The file's cutAfter is read into truncateAfter.
    EXPECT_EQ(package->truncateAfter, 10U);
    EXPECT_TRUE(parsed.scenario->cloud.faults.empty());
}

// Each malformed input must be refused with a message that begins with the expected text; only the
// prefix is compared, so the messages may go on with details.
TEST(VyhostScenario, EachMalformedFieldIsNamed)
{
    struct Case
    {
        // The whole scenario text, often deliberately cut short or wrongly typed.
        const char* text;
        const char* error; //< the start of the message
    };
    // Paths in the messages run from the root, with array indices in brackets and members after
    // dots. The cases show option names matched case-sensitively (logtoconsole), camera ids
    // compared regardless of braces and hyphens, fps limits inclusive (1000.5 refused), and
    // presses of a runtime choice refused when the cloud has no runtime package to serve.
    const Case cases[] = {
        {R"([])", "the scenario: must be an object"},
        {R"({"cameras": [)", "not JSON at byte"},
        {R"({"camera": []})", "camera: unknown field"},
        {R"({"serverId": "server"})", "serverId: must be a uuid"},
        {R"({"siteId": 7})", "siteId: must be a text"},
        {R"({"cloud": []})", "cloud: must be an object"},
        {R"({"cloud": {"token": 5}})", "cloud.token: must be a text"},
        {R"({"cloud": {"pipelines": {}}})", "cloud.pipelines: must be an array"},
        {R"({"cloud": {"pipelines": [{"name": "x"}]}})", "cloud.pipelines[0].uuid: must be a text"},
        {R"({"cloud": {"offers": {"nobody": []}}})", "cloud.offers.nobody: no camera is named"},
        {R"({"cloud": {"offers": {"camera1": [3]}}})", "cloud.offers.camera1[0]: must be a text"},
        {R"({"cloud": {"models": [1]}})", "cloud.models[0]: must be an object"},
        {R"({"cloud": {"runtimePackage": "pkg"}})", "cloud.runtimePackage: must be an object"},
        {R"({"cloud": {"runtimePackage": {"name": "cpu"}}})", "cloud.runtimePackage.name: unknown field"},
        {R"({"cloud": {"runtimePackage": {"path": ""}}})", "cloud.runtimePackage.path: must not be empty"},
        {R"({"cloud": {"faults": {"download": {}}}})", "cloud.faults.download: no cloud route"},
        {R"({"cloud": {"faults": {"reset": {"status": 99}}}})", "cloud.faults.reset.status: must be from 100 to 599"},
        {R"({"cloud": {"faults": {"reset": {"delayMs": -1}}}})", "cloud.faults.reset.delayMs: must be from 0"},
        {R"({"cloud": {"faults": {"reset": {"body": {}}}}})", "cloud.faults.reset.body: must be a text"},
        {R"({"cloud": {"faults": {"modelDownload": {"cutAfter": -1}}}})",
            "cloud.faults.modelDownload.cutAfter: must be from 0"},
        {R"({"cloud": {"faults": {"runtimePackage": {"body": "x"}}}})",
            "cloud.faults.runtimePackage.body: unknown field"},
        {R"({"ini": {"logToFile": [1]}})", "ini.logToFile: must be a text, a number or true/false"},
        {R"({"ini": {"a=b": 1}})", "ini.a=b: an ini option"},
        {R"({"ini": {"": 1}})", "ini.: an ini option"},
        {R"({"ini": {"CloudAPI": "x\ny"}})", "ini.CloudAPI: an ini option"},
        {R"({"ini": {"sendFramesOverides": 1}})", "ini.sendFramesOverides: the plug-in has no option of this name"},
        {R"({"ini": {"logtoconsole": 1}})", "ini.logtoconsole: the plug-in has no option of this name"},
        {R"({"cameras": []})", "cameras: must list from 1 to 64 cameras"},
        {R"({"cameras": [{}]})", "cameras[0].name: must be a text"},
        {R"({"cameras": [{"name": ""}]})", "cameras[0].name: must not be empty"},
        {R"({"cameras": [{"name": "a"}, {"name": "a"}]})", "cameras[1].name: another camera"},
        {R"({"cameras": [{"name": "a", "id": "{2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a}"},
            {"name": "b", "id": "2d3e4f5a6b7c4d8e9f0a1b2c3d4e5f6a"}]})", "cameras[1].id: another camera has this id"},
        {R"({"cameras": [{"name": "a", "vyAI": []}]})", "cameras[0].vyAI: must be an object"},
        {R"({"cameras": [{"name": "a", "enabled": 1}]})", "cameras[0].enabled: must be true or false"},
        {R"({"cameras": [{"name": "a", "fps": "25"}]})", "cameras[0].fps: must be a number"},
        {R"({"cameras": [{"name": "a", "fps": 0}]})", "cameras[0].fps: must be from 0.01 to 1000"},
        {R"({"cameras": [{"name": "a"}, {"name": "b", "fps": 1000.5}]})", "cameras[1].fps: must be from 0.01 to 1000"},
        {R"({"cameras": [{"name": "a", "scene": {"width": 8}}]})", "cameras[0].scene.width: must be from 16"},
        {R"({"cameras": [{"name": "a", "scene": {"height": 1e9}}]})", "cameras[0].scene.height: must be a whole number"},
        {R"({"cameras": [{"name": "a", "scene": {"boxes": [{"colour": "pink", "width": 4, "height": 4}]}}]})",
            "cameras[0].scene.boxes[0].colour: must be red"},
        {R"({"cameras": [{"name": "a", "scene": {"boxes": [{"colour": [1, 2], "width": 4, "height": 4}]}}]})",
            "cameras[0].scene.boxes[0].colour: must be red"},
        {R"({"cameras": [{"name": "a", "scene": {"boxes": [{"colour": [1, 2, 256], "width": 4, "height": 4}]}}]})",
            "cameras[0].scene.boxes[0].colour[2]: must be from 0 to 255"},
        {R"({"cameras": [{"name": "a", "scene": {"boxes": [{"colour": "red", "width": 641, "height": 4}]}}]})",
            "cameras[0].scene.boxes[0].width: must be from 2 to 640"},
        {R"({"cameras": [{"name": "a", "scene": {"boxes": [{"colour": "red", "width": 40, "height": 4, "x": 601}]}}]})",
            "cameras[0].scene.boxes[0].x: must be from 0 to 600"},
        {R"({"cameras": [{"name": "a", "scene": {"boxes": [{"colour": "red", "width": 4, "height": 4, "dy": 1.5}]}}]})",
            "cameras[0].scene.boxes[0].dy: must be a whole number"},
        {R"({"cameras": [{"name": "a", "scene": {"boxes": [{"colour": "red", "width": 4, "height": 4, "dx": 99999999999999999999}]}}]})",
            "cameras[0].scene.boxes[0].dx: must be a whole number"},
        {R"({"cameras": [{"name": "a", "scene": {"stillUntilAnswered": "yes"}}]})",
            "cameras[0].scene.stillUntilAnswered: must be true or false"},
        {R"({"actions": {}})", "actions: must be an array"},
        {R"({"actions": [1]})", "actions[0]: must be an object"},
        {R"({"actions": [{"do": "dance"}]})", "actions[0].do: must be applySettings"},
        {R"({"actions": [{"do": "openSettings"}]})", "actions[0].camera: must be a text"},
        {R"({"actions": [{"do": "openSettings", "camera": "camera9"}]})", "actions[0].camera: no camera is named"},
        {R"({"actions": [{"do": "openSettings", "camera": "camera1", "at": -1}]})", "actions[0].at: must be from 0"},
        {R"({"actions": [{"do": "openSettings", "camera": "camera1", "at": "soon"}]})", "actions[0].at: must be a number"},
        {R"({"actions": [{"do": "openSettings", "camera": "camera1", "values": {}}]})", "actions[0].values: unknown field"},
        {R"({"actions": [{"do": "openSettings", "camera": "camera1", "untilShown": "x"}]})",
            "actions[0].untilShown: must be an array"},
        {R"({"actions": [{"do": "openSettings", "camera": "camera1", "untilShown": []}]})",
            "actions[0].untilShown: must name what to wait for"},
        {R"({"actions": [{"do": "openSettings", "camera": "camera1", "untilShown": [""]}]})",
            "actions[0].untilShown[0]: must not be empty"},
        {R"({"actions": [{"do": "applySettings", "camera": "camera1"}]})", "actions[0].values: must be an object"},
        {R"({"actions": [{"do": "applySettings", "camera": "camera1", "values": {"a": {}}}]})",
            "actions[0].values.a: must be a text, a number or true/false"},
        {R"({"actions": [{"do": "pressButton", "camera": "camera1"}]})", "actions[0].button: must be a text"},
        {R"({"actions": [{"do": "setDeviceEnabled", "camera": "camera1", "enabled": "yes"}]})",
            "actions[0].enabled: must be true or false"},
        {R"({"actions": [{"do": "engineAction", "action": ""}]})", "actions[0].action: must not be empty"},
        {R"({"actions": [{"do": "engineAction", "action": "x", "params": []}]})", "actions[0].params: must be an object"},
        // The dialog would wait for ever for a runtime the cloud cannot serve.
        {R"({"actions": [{"do": "openSettings", "camera": "camera1"},
            {"do": "pressButton", "camera": "camera1", "button": "libraryChoice_Generic CPU", "ifShown": true}]})",
            "cloud.runtimePackage: missing, but actions[1] presses the runtime choice \"libraryChoice_Generic CPU\""},
        {R"({"cloud": {"runtimePackage": null},
            "actions": [{"do": "pressButton", "camera": "camera1", "button": "libraryChoice_Intel"}]})",
            "cloud.runtimePackage: missing, but actions[0] presses the runtime choice \"libraryChoice_Intel\""},
    };
    for (const Case& c: cases)
    {
        // Attaches the input text to any failure, so a failing case is identifiable among the
        // many.
        SCOPED_TRACE(c.text);
        // With the count 1 only camera1 exists, which is why camera9 is refused as unknown.
        const ParsedScenario parsed = parseScenario(c.text, 1);
        EXPECT_FALSE(parsed.scenario);
        // rfind with start position 0 only looks for a match at the very start, so the check
        // passes just when the message starts with the expected prefix.
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0U) << parsed.error;
    }
}

// A camera whose scene draws boxes, its own or the default ones, must get objects back when the
// cloud serves a model; one whose scene draws none, or under a cloud without models, need not.
TEST(VyhostScenario, ACameraExpectsObjectsWhenItsSceneDrawsBoxesAndTheCloudServesAModel)
{
    // The built-in cameras draw the default boxes and its cloud serves a model, so each must
    // expect objects.
    const ParsedScenario builtIn = parseScenario(builtInScenarioText(), 2);
    ASSERT_TRUE(builtIn.scenario) << builtIn.error;
    for (const CameraScenario& camera: builtIn.scenario->cameras)
        EXPECT_TRUE(camera.expectsObjects) << "built-in " << camera.name;

    // A member fragment ending in a comma, spliced after the opening brace so that each case below
    // still forms one complete object.
    const std::string model = R"("cloud": {"models": [{"file": "m.json", "content": {}}]}, )";
    // A camera without a scene, or with a scene that omits boxes, draws the default boxes; only an
    // explicit empty list draws none. A missing or empty model list makes the expectation false
    // either way.
    const struct
    {
        std::string scenario;
        bool expectsObjects;
    } cases[] = {
        {"{" + model + R"("cameras": [{"name": "a"}]})", true},
        {"{" + model + R"("cameras": [{"name": "a", "scene": {"width": 320}}]})", true},
        {"{" + model + R"("cameras": [{"name": "a", "scene": {"boxes": [{"colour": "red", "width": 8, "height": 8}]}}]})",
            true},
        {"{" + model + R"("cameras": [{"name": "a", "scene": {"boxes": []}}]})", false},
        {R"({"cameras": [{"name": "a"}]})", false},
        {R"({"cloud": {"models": []}, "cameras": [{"name": "a"}]})", false},
    };
    for (const auto& c: cases)
    {
        const ParsedScenario parsed = parseScenario(c.scenario, 1);
        ASSERT_TRUE(parsed.scenario) << c.scenario << ": " << parsed.error;
        // at(0) is reached only after the assertion above has confirmed that the scenario parsed.
        EXPECT_EQ(parsed.scenario->cameras.at(0).expectsObjects, c.expectsObjects) << c.scenario;
    }
}

// An action waits for its time; one due after the frames end would stretch the run, which ends
// with the last camera's last frame, each camera at its own rate.
TEST(VyhostScenario, AnActionPastTheRunsEndIsRefused)
{
    // The camera without fps runs at the command line's --fps 10; the slow one runs at 1 frame a
    // second.
    constexpr const char* kOneCamera = R"([{"name": "camera1"}])";
    constexpr const char* kSlowCamera = R"([{"name": "camera1"}, {"name": "slow", "fps": 1}])";
    const struct
    {
        // The second action's time in seconds after the first frame.
        double at;
        std::vector<const char*> arguments; //< vyhost's command line after its name
        const char* cameras; //< the scenario's
        const char* error; //< "" when accepted
    } cases[] = {
        {0, {"--frames", "1"}, kOneCamera, ""},
        {2, {"--seconds", "2"}, kOneCamera, ""},
        {0.3, {"--frames", "3"}, kOneCamera, ""}, //< three frames at 10 a second: rounding keeps the last moment in
        {2.05, {"--seconds", "2"}, kOneCamera, "actions[1].at: lies past the run's end, 2 s after the first frame"},
        {50, {"--seconds", "2"}, kOneCamera, "actions[1].at: lies past the run's end, 2 s after the first frame"},
        {0.2, {"--frames", "1"}, kOneCamera, "actions[1].at: lies past the run's end, 0.1 s after the first frame"},
        {2.9, {"--frames", "3"}, kSlowCamera, ""},
        {3.5, {"--frames", "3"}, kSlowCamera, "actions[1].at: lies past the run's end, 3 s after the first frame"},
        // One frame at 0.4 a second: the run lasts its period.
        {2.5, {"--seconds", "2"}, R"([{"name": "camera1", "fps": 0.4}])", ""},
    };
    for (const auto& c: cases)
    {
        // Every case runs at 10 frames a second, so --frames 1 ends after 0.1 s and 0.2 s is
        // refused, while --frames 3 with the 1-fps camera lasts 3 s, accepting 2.9 and refusing
        // 3.5.
        std::vector<const char*> argv = {"vyhost", "--fps", "10"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // The parsed options supply the run's length; without them, as in the other tests, no
        // action is checked against an end.
        const ParsedCommandLine commandLine = parseCommandLine((int) argv.size(), argv.data());
        ASSERT_TRUE(commandLine.options) << commandLine.error;
        SCOPED_TRACE(std::to_string(c.at) + " with " + c.arguments.back() + " and " + c.cameras);
        // The first action, at 0, is always in time, so any refusal names actions[1]; to_string
        // writes six decimals, so 2.05 appears as 2.050000.
        const ParsedScenario parsed = parseScenario(std::string(R"({"cameras": )") + c.cameras + R"(, "actions": [
            {"at": 0, "do": "openSettings", "camera": "camera1"},
            {"at": )" + std::to_string(c.at) + R"(, "do": "openSettings", "camera": "camera1"}]})",
            1, &*commandLine.options);
        EXPECT_EQ(parsed.error, c.error);
        // !*c.error is true exactly when the expected error is empty, so a scenario must be
        // produced just when no error is expected.
        EXPECT_EQ(parsed.scenario.has_value(), !*c.error);
    }
}

// Every example and the built-in scenario run on one kept host folder, in any order: the
// plug-in keeps a model by its identity, so one identity must always name the same model.
TEST(VyhostScenario, NoTwoExamplesServeDifferentModelsUnderOneIdentity)
{
    // Maps each model UUID to the first description-plus-content seen under it and the name of the
    // scenario that served it.
    std::map<std::string, std::pair<std::string, std::string>> models; //< uuid -> the model, where first seen
    std::vector<std::pair<std::string, std::string>> scenarios = {{"built-in", builtInScenarioText()}};
    // Every file in the examples folder is read and parsed along with the built-in text.
    for (const auto& entry: std::filesystem::directory_iterator(VYHOST_SCENARIOS_DIR))
        scenarios.emplace_back(entry.path().filename().string(), exampleScenario(entry.path().filename().c_str()));
    for (const auto& [name, text]: scenarios)
    {
        const ParsedScenario parsed = parseScenario(text, 1);
        ASSERT_TRUE(parsed.scenario) << name << ": " << parsed.error;
        // The cloud keeps its pipelines and model files as JSON text, so they are parsed again
        // here to be walked.
        const auto pipelines = vy::standins::parseJson(parsed.scenario->cloud.pipelines);
        const auto files = vy::standins::parseJson(parsed.scenario->cloud.models);
        size_t pipelineIndex = 0, pipelineCount = 0;
        yyjson_val* pipeline = nullptr;
        yyjson_arr_foreach(yyjson_doc_get_root(pipelines.get()), pipelineIndex, pipelineCount, pipeline)
        {
            size_t index = 0, count = 0;
            yyjson_val* model = nullptr;
            yyjson_arr_foreach(yyjson_obj_get(pipeline, "models"), index, count, model)
            {
                // The description and the file it downloads, whose content the storage serves.
                const std::string description = writtenJson(model);
                // The model's file is named by the Url of its first Downloads entry.
                const std::string url = yyjson_get_str(yyjson_obj_get(yyjson_arr_get_first(yyjson_obj_get(model, "Downloads")), "Url"));
                // Kept when no served file matches the Url, so two unserved models under one UUID
                // still compare equal on content.
                std::string content = "(not served)";
                size_t fileIndex = 0, fileCount = 0;
                yyjson_val* file = nullptr;
                yyjson_arr_foreach(yyjson_doc_get_root(files.get()), fileIndex, fileCount, file)
                {
                    if (url.ends_with(std::string("/") + yyjson_get_str(yyjson_obj_get(file, "file"))))
                        content = writtenJson(yyjson_obj_get(file, "content"));
                }
                const std::string uuid = yyjson_get_str(yyjson_obj_get(model, "UUID"));
                // try_emplace leaves an existing entry in place, so a repeat of a UUID compares
                // against the first scenario's model instead of replacing it.
                const auto [first, inserted] = models.try_emplace(uuid, description + content, name);
                EXPECT_TRUE(inserted || first->second.first == description + content)
                    << name << " and " << first->second.second << " serve different models as " << uuid;
            }
        }
    }
    // At least four distinct identities must be seen, so that the comparison above is not passed
    // vacuously.
    EXPECT_GE(models.size(), 4U);
}

} // namespace
