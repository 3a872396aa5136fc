/*
 * Drives one device agent of a test host's engine through its settings paths. A device entry is
 * stored in the host, and the fixture hands the agent parameter JSON as the engine's loop would.
 * The tests then apply dialog values, press buttons and open the dialog. They check the agent's
 * record, its cache file, the host's stored tree and the requests the host received. AgentFixture
 * holds the loop so that process is the only source of parameters, and it supplies model details
 * for stages m1 and m2. Every response the agent returns carries a reference the caller owns, so
 * each one is wrapped in toPtr to release it.
 */
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vy/sdk/helpers/ref_countable.h>
#include <vy/sdk/helpers/string_map.h>
#include <vy/sdk/i_active_setting_changed_action.h>
#include <vy/sdk/i_action_response.h>
#include <vy/sdk/i_active_setting_changed_response.h>
#include <vy/sdk/i_settings_response.h>

#include <cloud/cloud_standin.h>

#include "captured_log.h"
#include "core_host.h"
#include "foundations/json_helpers.h"

namespace {

namespace core = vy::vms_server_plugins::analytics::vyai;
using vy::sdk::Ptr;
using vy::sdk::newRefCounted;
using vyai::test::CapturedHandler;
using vyai::test::CoreHost;
using vyai::test::countOf;
using Values = std::map<std::string, std::string>;

constexpr const char* kDeviceId = "3f2b7c1e-0000-4000-8000-000000000001";

// The device's "vyAI" value in the host: stage "m1" chaining stage "m1m2".
const std::string kVyAI = R"({"PluginEnabled":true,"deviceAdmin":"https://admin.test/device/1",)"
    R"("selectedPipeline":"pipe-1","pipelines":[{"method":"Direct","modelUUID":"m1","modelNMS":0.45,)"
    R"("resizingMethod":"Stretch","Postprocessor":"LineCrossing","chains":[{"method":"FeatureExtraction",)"
    R"("featureExtractionClass":"person","modelUUID":"m2","modelNMS":0.5,"resizingMethod":"Crop"}]}]})";

// Builds a full device entry around a vyAI value, with the fixed device id, a name and the test
// server's id. The value is spliced in as raw JSON text without escaping, so callers must pass
// valid JSON.
std::string deviceJson(const std::string& vyAI)
{
    return std::string(R"({"id":")") + kDeviceId + R"(","name":"Cam","serverId":")" + vyai::test::kTestServerId
        + R"(","parameters":{"vyAI":)" + vyAI + "}}";
}

/** An engine and one agent of a device whose parameters the host holds. */
struct AgentFixture
{
    AgentFixture()
    {
        // The host must hold this entry so that write-backs of NMS values and pipeline choices
        // have a tree to patch.
        EXPECT_TRUE(host.store->putDevice(deviceJson(kVyAI)));
        engine = host.obtainEngine();
        // The tests hand the agent its parameters themselves; the loop would do it too.
        core::EngineTestAccess::holdLoop(*engine);
        agent = CoreHost::createAgent(*engine, kDeviceId);
        // Each model gets one class name, '<uuid>-person'. The manifest and the select-all buttons
        // report these names, for example 'm2-person' for the chained stage.
        for (const char* uuid: {"m1", "m2"})
        {
            auto model = std::make_shared<vyai::ModelDetails_t>();
            model->uuid = uuid;
            model->classNames = {std::string(uuid) + "-person"};
            models[uuid] = model;
        }
    }

    /** Hands the agent its device entry as the loop does. */
    void process(const std::string& device)
    {
        // The document owns the tree whose root is passed, so it must stay alive until
        // processDeviceParameters returns.
        const vyai::JsonDocument doc = vyai::readJsonDocument(device);
        agent->processDeviceParameters(yyjson_doc_get_root(doc.get()), models, {}, {}, engine->pipelineParseReport());
    }

    vy::sdk::Result<const vy::sdk::ISettingsResponse*> applySettings(const Values& values)
    {
        // Copies the pairs into a ref-counted string map before applying them. The response in the
        // returned result is owned by the caller and must be released.
        auto map = newRefCounted<vy::sdk::StringMap>();
        for (const auto& [key, value]: values)
            map->setItem(key, value);
        return agent->applySettings(map.get());
    }

    CoreHost host;
    Ptr<core::Engine> engine;
    Ptr<core::DeviceAgent> agent;
    std::map<std::string, std::shared_ptr<vyai::ModelDetails_t>> models;
};

// A minimal button press: a setting name plus the dialog values sent with it.
class Action: public vy::sdk::RefCountable<vy::sdk::IActiveSettingChangedAction>
{
public:
    Action(std::string name, const Values& values): m_name(std::move(name)), m_values(newRefCounted<vy::sdk::StringMap>())
    {
        for (const auto& [key, value]: values)
            m_values->setItem(key, value);
    }
    const char* activeSettingName() const override { return m_name.c_str(); }
    // Acquires a reference before handing out the map because the caller takes ownership of what
    // the getter returns. Without it, the map would lose a reference on every call.
    const vy::sdk::IStringMap* settingsValues() const override
    {
        m_values->acquireRef();
        return m_values.get();
    }

private:
    std::string m_name;
    Ptr<vy::sdk::StringMap> m_values;
};

// The getters of the host's response interfaces hand out a reference of the caller's own.
std::string valueOf(const vy::sdk::ISettingsResponse* response, const std::string& key)
{
    const auto values = vy::sdk::toPtr(response ? response->values() : nullptr);
    const char* value = values ? values->value(key.c_str()) : nullptr;
    return value ? value : "<none>";
}

bool hasModel(const vy::sdk::ISettingsResponse* response)
{
    // True only when the response carries a model; the model's reference is released at once.
    return response && vy::sdk::toPtr(response->model());
}

TEST(DeviceAgentPipeline, TheDeviceEntryBecomesTheRecordAndTheHostGetsTheManifest)
{
    AgentFixture f;
    CapturedHandler handler("camera");
    f.agent->setHandler(handler.handler.get());

    // An entry without a vyAI value, and then one without an admin address, both leave the record
    // not received and send no manifest.
    f.process(R"({"id":"x","parameters":{}})");
    EXPECT_FALSE(f.agent->copySettings()->cloudParametersReceived);
    f.process(deviceJson(R"({"pipelines":[]})")); // no admin address
    EXPECT_FALSE(f.agent->copySettings()->cloudParametersReceived);
    EXPECT_EQ(handler.counts.manifests.load(), 0);

    // Only a complete entry marks the record received and sends a manifest, exactly one. The
    // chained stage's id joins both model uuids: 'm1' + 'm2' = 'm1m2'.
    f.process(deviceJson(kVyAI));
    const auto record = f.agent->copySettings();
    EXPECT_TRUE(record->cloudParametersReceived);
    EXPECT_EQ(record->deviceAdminUrl, "https://admin.test/device/1");
    EXPECT_EQ(record->selectedPipeline, "pipe-1");
    ASSERT_EQ(record->pipelines.size(), 1u);
    EXPECT_EQ(record->pipelines[0].children.at(0).id, "m1m2");
    EXPECT_EQ(handler.counts.manifests.load(), 1);
    EXPECT_NE(handler.lines().find("m1-person"), std::string::npos);

    // An entry naming no selected pipeline falls back to 'Custom'. A stage missing its fields is
    // reported under PARSE_PIPELINE in the engine's messages.
    f.process(deviceJson(R"({"deviceAdmin":"a","pipelines":[{"modelUUID":"m1"}]})"));
    EXPECT_EQ(f.agent->copySettings()->selectedPipeline, "Custom");
    EXPECT_TRUE(f.engine->messages().getMessages().contains("PARSE_PIPELINE"));
}

TEST(DeviceAgentSettings, DialogValuesSurviveARestartAndAreLaidOverTheNextAssignment)
{
    AgentFixture f;
    f.process(deviceJson(kVyAI));
    // The crop box's second point lies outside 0..1. The note holds a newline and an '=', and the
    // cache file must keep both inside the one value.
    const auto result = f.applySettings({{"deviceActiveSwitch", "true"}, {"cropBox_m1m2",
        R"({"figure":{"points":[[0.9,0.8],[0.1,1.5]]}})"}, {"m1_postprocessor_setting_note", "two\nlines=x"}});
    ASSERT_TRUE(result.isOk());
    EXPECT_EQ(valueOf(result.value(), "deviceActiveSwitch"), "true");
    EXPECT_TRUE(hasModel(result.value()));
    // Releases the response's reference, which the caller owns.
    vy::sdk::toPtr(result.value());
    EXPECT_TRUE(f.agent->copySettings()->active);

    // The agent goes and a new one of the same device starts from the cache file.
    f.agent = nullptr;
    f.agent = CoreHost::createAgent(*f.engine, kDeviceId);
    const Values cached = f.agent->cachedSettings();
    // The active switch is not cached, so the restarted agent starts inactive although it was
    // switched on before.
    EXPECT_FALSE(cached.contains("deviceActiveSwitch"));
    EXPECT_EQ(cached.at("m1_postprocessor_setting_note"), "two\nlines=x");
    EXPECT_FALSE(cached.contains("lines"));

    // Cached values are laid over the next assignment. The box's points, sorted per axis and
    // clamped, give x 0.1..0.9 and y 0.8..1.0, hence box[0] = 0.1 and box[3] = 1.0.
    f.process(deviceJson(kVyAI));
    const auto record = f.agent->copySettings();
    const float* box = record->pipelines.at(0).children.at(0).cropBox;
    EXPECT_FLOAT_EQ(box[0], 0.1F);
    EXPECT_FLOAT_EQ(box[3], 1.0F);
    EXPECT_EQ(record->pipelines.at(0).postprocessorSettings.at("note"), "two\nlines=x");
    EXPECT_FALSE(record->active);
}

TEST(DeviceAgentSettings, ChangedNmsValuesAreWrittenBackIntoTheHostsTree)
{
    AgentFixture f;
    f.process(deviceJson(kVyAI));
    // 30 % becomes NMS 1 - 0.30 = 0.7 for the chained stage.
    const auto result = f.applySettings({{"model_nms_m1m2", "30"}});
    ASSERT_TRUE(result.isOk());
    vy::sdk::toPtr(result.value());
    const std::string device = *f.host.store->device(kDeviceId);
    // The float 0.7, printed as a double, reads 0.699999988079071. The parent's 0.45 also passes
    // through a float and comes back as 0.44999998807907104, and the selected pipeline is kept.
    EXPECT_NE(device.find(R"("resizingMethod":"Crop","modelNMS":0.699999988079071)"), std::string::npos) << device;
    EXPECT_NE(device.find(R"("modelNMS":0.44999998807907104)"), std::string::npos) << device;
    EXPECT_NE(device.find(R"("selectedPipeline":"pipe-1")"), std::string::npos) << device;

    // Without a tree in the host nothing is written back, least of all an empty one.
    EXPECT_TRUE(f.host.store->putDevice(deviceJson(R"({"PluginEnabled":true})")));
    // The apply still succeeds; only the write-back is skipped.
    const auto again = f.applySettings({{"model_nms_m1m2", "60"}});
    ASSERT_TRUE(again.isOk());
    vy::sdk::toPtr(again.value());
    EXPECT_EQ(f.host.store->device(kDeviceId)->find("pipelines"), std::string::npos);
}

// The dialog offers 1..100 %: a value beyond it from the host's API or an old cache file is used,
// cached and answered as the nearest end, with one warning however often it is applied again.
TEST(DeviceAgentSettings, AnNmsValueOutsideTheDialogsRangeIsAnsweredAsUsedWithOneWarning)
{
    AgentFixture f;
    f.process(deviceJson(kVyAI));
    vyai::test::CapturedLog log;
    for (int time = 0; time < 2; ++time)
    {
        // Both applies answer 100, the clamped value, not the 150 that was sent.
        const auto result = f.applySettings({{"model_nms_m1m2", "150"}});
        ASSERT_TRUE(result.isOk());
        EXPECT_EQ(valueOf(result.value(), "model_nms_m1m2"), "100");
        vy::sdk::toPtr(result.value());
    }
    f.process(deviceJson(kVyAI));
    EXPECT_EQ(f.agent->cachedSettings().at("model_nms_m1m2"), "100");
    // 100 % maps to NMS 0.0, both in the record and in the host's tree.
    EXPECT_FLOAT_EQ(f.agent->copySettings()->pipelines.at(0).children.at(0).modelNMS, 0.0F);
    const std::string device = *f.host.store->device(kDeviceId);
    EXPECT_NE(device.find(R"("resizingMethod":"Crop","modelNMS":0.0)"), std::string::npos) << device;

    // An agent that starts from a cache file holding a value beyond the range mends the file.
    f.agent = nullptr;
    // The cache file lies under the host's data directory and holds one key=value per line.
    const auto cacheFile = f.host.dataDirectory() / "cache" / (std::string(kDeviceId) + "_settings_cache.txt");
    vyai::test::writeFile(cacheFile, "model_nms_m1=-50\n");
    f.agent = CoreHost::createAgent(*f.engine, kDeviceId);
    // The entry is processed twice, yet the -50 warning is logged once. -50 is clamped to 1 %,
    // giving NMS 0.99, and the file is rewritten with 1.
    f.process(deviceJson(kVyAI));
    f.process(deviceJson(kVyAI));
    EXPECT_FLOAT_EQ(f.agent->copySettings()->pipelines.at(0).modelNMS, 0.99F);
    EXPECT_EQ(vyai::test::readFile(cacheFile), "model_nms_m1=1\n");

    log.stop();
    EXPECT_EQ(log.count("Warning! model_nms_m1m2 is 150, outside 1..100; using 100."), 1) << log.text();
    EXPECT_EQ(log.count("Warning! model_nms_m1 is -50, outside 1..100; using 1."), 1) << log.text();
}

struct ButtonCase
{
    const char* name;
    const char* key; //< a value the answer must carry
    const char* value;
};

TEST(DeviceAgentButtons, EachButtonActsAndAnswers)
{
    AgentFixture f;
    f.process(deviceJson(kVyAI));
    // Select-all lists the stage's classes ('m2-person' for the chained stage), and the unknown
    // stage m9 gets no value. Deselect-all gives an empty list. The other buttons answer with the
    // values sent, here kept=1.
    const ButtonCase cases[] = {
        {"selectAllButton_m1m2", "visualise_classes_m1m2", R"(["m2-person"])"},
        {"selectAllButton_m9", "visualise_classes_m9", "<none>"},
        {"deSelectAllButton_m1", "visualise_classes_m1", "[]"},
        {"libraryChoice_Generic CPU", "kept", "1"},
        {"cancelRuntimeDownloadButton", "kept", "1"},
        {"resetSingleDeviceButton", "kept", "1"},
        {"unknownButton", "kept", "1"},
    };
    for (const ButtonCase& c: cases)
    {
        SCOPED_TRACE(c.name);
        const auto action = newRefCounted<Action>(c.name, Values{{"kept", "1"}});
        vy::sdk::Result<vy::sdk::IActiveSettingChangedResponse*> result;
        // The result is an out parameter. Each answer carries settings with a model and no action
        // response.
        f.agent->handleActiveSettingChange(&result, action.get());
        ASSERT_TRUE(result.isOk());
        const auto answer = vy::sdk::toPtr(result.value());
        ASSERT_TRUE(answer);
        EXPECT_FALSE(vy::sdk::toPtr(answer->actionResponse()));
        const auto settings = vy::sdk::toPtr(answer->settingsResponse());
        ASSERT_TRUE(settings);
        EXPECT_EQ(valueOf(settings.get(), c.key), c.value);
        EXPECT_TRUE(hasModel(settings.get()));
    }
    // After the library choice button, the engine's runtimes manager reports a chosen runtime.
    EXPECT_EQ(f.engine->runtimesManager().getState(), vyai::kRuntimeChosen);

    // The manage button answers only with an action that opens the record's admin address, with no
    // settings.
    const auto manage = newRefCounted<Action>("manageDevice", Values{});
    vy::sdk::Result<vy::sdk::IActiveSettingChangedResponse*> managed;
    f.agent->handleActiveSettingChange(&managed, manage.get());
    const auto answer = vy::sdk::toPtr(managed.value());
    ASSERT_TRUE(answer);
    const auto opened = vy::sdk::toPtr(answer->actionResponse());
    ASSERT_TRUE(opened);
    EXPECT_STREQ(opened->actionUrl(), "https://admin.test/device/1");
    EXPECT_FALSE(vy::sdk::toPtr(answer->settingsResponse()));

    // This button is answered with success and no response at all.
    const auto run = newRefCounted<Action>("triggerReferenceRunButton_m1", Values{});
    vy::sdk::Result<vy::sdk::IActiveSettingChangedResponse*> untouched;
    f.agent->handleActiveSettingChange(&untouched, run.get());
    EXPECT_TRUE(untouched.isOk());
    EXPECT_EQ(untouched.value(), nullptr);
}

TEST(DeviceAgentDialog, OpeningTheDialogOnManyThreadsWhileAssignmentsArrive)
{
    AgentFixture f;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    // The host delivers one agent's settings on one thread at a time; dialogs open and buttons
    // are pressed on any thread meanwhile.
    threads.emplace_back(
        [&]
        {
            // Values 10..13 are applied in order on this one thread, so the cache ends at '13'.
            for (int i = 0; i < 4; ++i)
            {
                const auto applied = f.applySettings({{"model_nms_m1", std::to_string(10 + i)}});
                failed = failed || !applied.isOk();
                vy::sdk::toPtr(applied.value());
            }
        });
    // Each button thread opens the dialog and presses its button twice. Meanwhile the main thread
    // hands the agent its parameters five times.
    for (const char* button: {"selectAllButton_m1m2", "libraryChoice_Generic CPU"})
    {
        threads.emplace_back(
            [&, button]
            {
                for (int i = 0; i < 2; ++i)
                {
                    vy::sdk::Result<const vy::sdk::ISettingsResponse*> opened;
                    f.agent->getIntegrationSideSettings(&opened);
                    failed = failed || !opened.isOk() || !opened.value();
                    vy::sdk::toPtr(opened.value());
                    const auto action = newRefCounted<Action>(button, Values{});
                    vy::sdk::Result<vy::sdk::IActiveSettingChangedResponse*> pressed;
                    f.agent->handleActiveSettingChange(&pressed, action.get());
                    failed = failed || !pressed.isOk() || !pressed.value();
                    vy::sdk::toPtr(pressed.value());
                }
            });
    }
    for (int i = 0; i < 5; ++i)
        f.process(deviceJson(kVyAI));
    for (std::thread& thread: threads)
        thread.join();
    EXPECT_FALSE(failed.load());
    EXPECT_TRUE(f.agent->copySettings()->cloudParametersReceived);
    EXPECT_EQ(f.agent->cachedSettings().at("model_nms_m1"), "13");
}

} // namespace

namespace {

TEST(DeviceAgentSettings, APipelineChoiceIsRememberedOnlyOnceItsPatchWentThrough)
{
    AgentFixture f;
    f.process(deviceJson(kVyAI));
    auto record = f.agent->copySettings();
    // Each offered pipeline holds the patch body that selects it, a name and its uuid. Publishing
    // the changed record gives the agent these offers.
    record->availablePipelines = {{R"({"parameters":{"vyAI":{"selectedPipeline":"pipe-2"}}})", "Vehicles", "pipe-2"},
        {R"({"parameters":{"vyAI":{"selectedPipeline":"pipe-3"}}})", "Bicycles", "pipe-3"}};
    f.agent->publishSettings(record);
    // Counts the PATCH requests sent to the host whose body names the given pipeline.
    const auto patchesOf = [&](const std::string& pipeline)
    {
        int count = 0;
        for (const auto& request: f.host.provider->requests())
            count += request.method == "PATCH" && request.body.find(pipeline) != std::string::npos;
        return count;
    };
    const auto patchesOfPipe2 = [&] { return patchesOf("pipe-2"); };
    const auto choose = [&](const char* pipeline)
    {
        const auto result = f.applySettings({{"selectedPipeline", pipeline}});
        EXPECT_TRUE(result.isOk());
        vy::sdk::toPtr(result.value());
    };

    // The first device request fails with 503, so the choice's patch fails and the choice is not
    // cached.
    f.host.provider->setRequestFault({.kind = vyhost::UtilityProvider::RequestFault::Kind::status, .status = 503,
        .pathPrefix = "/rest/v4/devices/", .count = 1});
    choose("pipe-2");
    EXPECT_EQ(patchesOfPipe2(), 1);
    EXPECT_FALSE(f.agent->cachedSettings().contains("selectedPipeline"));

    // Sent again, the choice is tried again; once applied, it is not patched a third time.
    choose("pipe-2");
    EXPECT_EQ(patchesOfPipe2(), 2);
    // The successful patch reaches the host's tree, and only then is the choice cached.
    EXPECT_NE(f.host.store->device(kDeviceId)->find(R"("selectedPipeline":"pipe-2")"), std::string::npos);
    EXPECT_EQ(f.agent->cachedSettings().at("selectedPipeline"), "pipe-2");
    choose("pipe-2");
    EXPECT_EQ(patchesOfPipe2(), 2);

    // A host that takes the choice without sending the record back (204) took it all the same.
    f.host.provider->setRequestFault(
        {.kind = vyhost::UtilityProvider::RequestFault::Kind::noContent, .pathPrefix = "/rest/v4/devices/"});
    choose("pipe-3");
    EXPECT_NE(f.host.store->device(kDeviceId)->find(R"("selectedPipeline":"pipe-3")"), std::string::npos);
    EXPECT_EQ(f.agent->cachedSettings().at("selectedPipeline"), "pipe-3");
    choose("pipe-3");
    // Only one patch for pipe-3: the repeated choice is not sent again.
    EXPECT_EQ(patchesOf("pipe-3"), 1);

    // 'Custom' is taken locally without any patch.
    choose("Custom");
    EXPECT_EQ(f.agent->copySettings()->selectedPipeline, "Custom");
    EXPECT_EQ(patchesOfPipe2(), 2);
}

} // namespace

namespace {

// The cloud's address is an ini option, read once per process: the test runs in a child.
TEST(DeviceAgentDialog, OpeningTheDialogFetchesTheOfferedPipelinesOnce)
{
    // The threadsafe style re-runs the test binary for the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fetchesOnce = []
    {
        vy::standins::CloudStandin cloud;
        bool ok = cloud.start()
            && cloud.setPipelines(R"([{"name":"People","uuid":"pipe-1","pipelines":[]},{"name":"Cars","uuid":"pipe-2"}])");
        ScopedTempDirectory iniDirectory;
        std::ofstream(iniDirectory.path() / "vy_veltrin_plugin.ini") << "CloudAPI=" << cloud.baseUrl() << "\n";
        ::setenv("VY_INI_DIR", iniDirectory.path().c_str(), 1);
        {
            AgentFixture f;
            f.process(deviceJson(kVyAI));
            // The dialog is opened twice. Both answers show the device's selected pipeline, and
            // the cloud sees one request in all.
            for (int open = 0; open < 2; ++open)
            {
                vy::sdk::Result<const vy::sdk::ISettingsResponse*> opened;
                f.agent->getIntegrationSideSettings(&opened);
                const auto response = vy::sdk::toPtr(opened.value());
                ok = ok && valueOf(response.get(), "selectedPipeline") == "pipe-1";
            }
            ok = ok && f.agent->copySettings()->availablePipelines.size() == 2 && cloud.requests().size() == 1;
        }
        return ok;
    };
    // The child leaves through exit(), which runs no destructors: its locals are gone by then.
    EXPECT_EXIT(std::exit(fetchesOnce() ? 0 : 1), testing::ExitedWithCode(0), "");
}

} // namespace
