// A camera's dialog on a fresh machine, as the engine's own runtimes manager leaves it: the
// runtimes it offers are the dialog's choice buttons, and pressing the one read from the
// dialog chooses that runtime.

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <cloud/cloud_standin.h>

#include "../provisioning/fake_tools.h"
#include "camera_dialog.h"
#include "core_host.h"
#include "eventually.h"
#include "host/dialog_buttons.h"
#include "raw_http_server.h"
#include "runtimes_manager_test_access.h"
#include "time_factor.h"

using namespace std::chrono_literals;

namespace {

using vyai::test::CoreHost;
namespace core = vy::vms_server_plugins::analytics::vyai;

constexpr const char* kSite = "site-1";
constexpr const char* kCamera = "3f2b7c1e-0000-4000-8000-000000000001";
constexpr const char* kChoicePrefix = "libraryChoice_";

/** The runtime choice buttons a dialog shows, name to caption. */
std::map<std::string, std::string> choiceButtons(const std::string& model)
{
    std::map<std::string, std::string> choices;
    for (const auto& [name, caption]: vyhost::shownButtons(model))
    {
        if (name.starts_with(kChoicePrefix))
            choices.emplace(name, caption);
    }
    return choices;
}

/** A connected site on this machine; the test runs the engine's loop pass by pass. */
class RuntimeChoiceDialog: public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.setPipelines("[]"));
        cloud.setSystemId(kSite);
        ASSERT_TRUE(cloud.start());
        host.provider->setCloudSystemId(std::string(kSite));
        // A site the plug-in configured before: the passes go straight to the runtime.
        ASSERT_EQ(host.store->handle("PATCH", "/rest/v4/servers/this",
            std::string(R"({"parameters":{"vyAI":{"pluginVersion":"0","siteID":")") + kSite + R"("}}})").status,
            200);
        ASSERT_TRUE(host.store->putDevice(std::string(R"({"id":")") + kCamera
            + R"(","parameters":{"vyAI":{"PluginEnabled":true,"models":[],"pipelines":[],)"
            + R"("deviceAdmin":"https://admin.test/cam"}}})"));
        engine = host.obtainEngine();
        core::EngineTestAccess::holdLoop(*engine);
        core::EngineTestAccess::useCloud(*engine, cloud.baseUrl());
        agent = CoreHost::createAgent(*engine, kCamera);
    }

    std::string openDialog() { return openDialogOf(*agent); }

    std::string openDialogOf(core::DeviceAgent& camera) { return vyai::test::openDialog(camera); }

    /** The dialog the answer carries. */
    std::string press(const std::string& button) { return pressOn(*agent, button); }

    std::string pressOn(core::DeviceAgent& camera, const std::string& button)
    {
        return vyai::test::pressButton(camera, button);
    }

    /** An x86-64 machine without accelerator tools, whose runtimes come from the stand-in. */
    void useFakeMachine() { useFakeMachineWithStorage(cloud.baseUrl() + "/runtimes"); }

    void useFakeMachineWithStorage(const std::string& storageUrl)
    {
        vyai::RuntimesManagerTestAccess::useMachine(engine->runtimesManager(), vyai::kArchitectureX86_64,
            {{"", storageUrl, false}, false, {tools.pciRoot()}});
    }

    bool passUntil(uint32_t state)
    {
        vyai::RuntimesManager& runtimes = engine->runtimesManager();
        for (int pass = 0; pass < 3 && runtimes.getState() != state; ++pass)
            core::EngineTestAccess::runPass(*engine);
        return runtimes.getState() == state;
    }

    /** Presses, on the camera, the choice button of the dialog shown with that caption. */
    std::string choose(core::DeviceAgent& camera, const std::string& dialog, const std::string& caption)
    {
        for (const auto& [name, shown]: choiceButtons(dialog))
        {
            if (shown == caption)
                return pressOn(camera, name);
        }
        ADD_FAILURE() << "no choice " << caption << " in " << dialog;
        return std::string();
    }

    vyai::test::ScopedHostAnswerTimeout shortWait{vyai::test::scaled(5000ms)};
    vy::standins::CloudStandin cloud;
    CoreHost host;
    vy::sdk::Ptr<core::Engine> engine;
    vy::sdk::Ptr<core::DeviceAgent> agent;
    vyai::test::FakeTools tools;
};

TEST_F(RuntimeChoiceDialog, TheOfferedRuntimesAreTheChoiceButtonsAndTheOneReadIsInstalledNext)
{
    vyai::RuntimesManager& runtimes = engine->runtimesManager();
    // The accelerators are detected on the loop's first pass.
    for (int pass = 0; pass < 3 && runtimes.getState() != vyai::kRuntimeAwaitingChoice; ++pass)
        core::EngineTestAccess::runPass(*engine);
    const std::vector<std::string> compatible = runtimes.getCompatibleRuntimes("");
    if (compatible.size() < 2)
        GTEST_SKIP() << "this machine offers one runtime only: it is installed without asking";
    ASSERT_EQ(runtimes.getState(), vyai::kRuntimeAwaitingChoice);

    const std::string dialog = openDialog();
    EXPECT_NE(dialog.find("Multiple AI-capable devices detected. Select one to use."), std::string::npos)
        << dialog;
    std::map<std::string, std::string> expected;
    for (const std::string& runtime: compatible)
        expected.emplace(kChoicePrefix + runtime, runtime);
    const std::map<std::string, std::string> choices = choiceButtons(dialog);
    EXPECT_EQ(choices, expected) << dialog;

    // The user picks by the caption they read, the button's name is whatever the dialog says.
    std::string pressed;
    for (const auto& [name, caption]: choices)
    {
        if (caption == "Generic CPU")
            pressed = name;
    }
    ASSERT_FALSE(pressed.empty()) << dialog;
    const std::string answer = press(pressed);
    EXPECT_EQ(runtimes.getState(), vyai::kRuntimeChosen);
    EXPECT_EQ(runtimes.getSelectedRuntime(), "Generic CPU");
    EXPECT_TRUE(choiceButtons(answer).empty()) << answer;
    EXPECT_TRUE(vyhost::shownButtons(answer).contains("cancelRuntimeDownloadButton")) << answer;
}

// A dialog left open shows "Cancel Download" after its install has ended; a press on it then
// must not cancel the install the user starts next.
TEST_F(RuntimeChoiceDialog, ACancelPressedAfterTheInstallEndedLeavesTheNextInstallAlone)
{
    // The storage refuses the package at first.
    vy::standins::ProvisioningStorage::PackageFault missing;
    missing.status = 404;
    cloud.storage().setPackageFault(missing);
    useFakeMachine();
    vyai::RuntimesManager& runtimes = engine->runtimesManager();
    ASSERT_TRUE(passUntil(vyai::kRuntimeAwaitingChoice));
    const std::string leftOpen = choose(*agent, openDialog(), "Generic CPU");
    ASSERT_TRUE(vyhost::shownButtons(leftOpen).contains("cancelRuntimeDownloadButton")) << leftOpen;
    ASSERT_TRUE(passUntil(vyai::kRuntimeInstallFailed)) << "the package was refused";

    press("cancelRuntimeDownloadButton"); // from the dialog left open
    const std::string failed = openDialog();
    ASSERT_TRUE(vyhost::shownButtons(failed).contains("reselectRuntimeButton")) << failed;
    press("reselectRuntimeButton");
    cloud.storage().setPackageFault({});
    ASSERT_TRUE(cloud.storage().loadRuntimePackage(VY_TEST_RUNTIME_PACKAGE));
    ASSERT_TRUE(passUntil(vyai::kRuntimeAwaitingChoice));
    choose(*agent, openDialog(), "Generic CPU");
    core::EngineTestAccess::runPass(*engine);

    EXPECT_EQ(runtimes.getState(), vyai::kRuntimeInstalled);
    EXPECT_FALSE(runtimes.wasCancelledByUser());
    EXPECT_FALSE(vyhost::dialogShows(openDialog(), "The runtime download was cancelled."));
}

// Two cameras' dialogs on one engine: a cancel pressed on the first while its choice waits for
// the loop, and, before the loop's next pass, the second replaces that choice. The cancel went
// with the choice: the install the user starts next runs.
class ACancelForAReplacedChoice: public RuntimeChoiceDialog
{
protected:
    void SetUp() override
    {
        RuntimeChoiceDialog::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(cloud.storage().loadRuntimePackage(VY_TEST_RUNTIME_PACKAGE));
        useFakeMachine();
        other = CoreHost::createAgent(*engine, kOtherCamera);
    }

    /** The choice waits for the loop; the first camera's user cancels it. */
    void chooseAndCancel()
    {
        const std::string waiting = choose(*agent, openDialog(), "Generic CPU");
        ASSERT_TRUE(vyhost::shownButtons(waiting).contains("cancelRuntimeDownloadButton")) << waiting;
        press("cancelRuntimeDownloadButton");
        ASSERT_TRUE(engine->runtimesManager().isCancelRequested());
    }

    /** `packageRequests`: the storage's requests before the cancel. */
    void expectTheNextInstallToRun(size_t packageRequests)
    {
        vyai::RuntimesManager& runtimes = engine->runtimesManager();
        EXPECT_EQ(runtimes.getState(), vyai::kRuntimeInstalled);
        EXPECT_FALSE(runtimes.wasCancelledByUser());
        EXPECT_GT(cloud.storage().requests().size(), packageRequests) << "the package was never asked for";
        EXPECT_FALSE(vyhost::dialogShows(openDialog(), "The runtime download was cancelled."));
    }

    static constexpr const char* kOtherCamera = "3f2b7c1e-0000-4000-8000-000000000002";
    vy::sdk::Ptr<core::DeviceAgent> other;
};

TEST_F(ACancelForAReplacedChoice, ByAnotherChoice)
{
    ASSERT_TRUE(passUntil(vyai::kRuntimeAwaitingChoice));
    const std::string otherDialog = openDialogOf(*other);
    ASSERT_NO_FATAL_FAILURE(chooseAndCancel());
    choose(*other, otherDialog, "Generic CPU");
    core::EngineTestAccess::runPass(*engine);
    expectTheNextInstallToRun(0);
}

TEST_F(ACancelForAReplacedChoice, ByAReselect)
{
    // A first install fails; both cameras' dialogs, opened then, offer to reselect. The first
    // camera's user does; the second camera's dialog is left open.
    vy::standins::ProvisioningStorage::PackageFault missing;
    missing.status = 404;
    cloud.storage().setPackageFault(missing);
    ASSERT_TRUE(passUntil(vyai::kRuntimeAwaitingChoice));
    choose(*agent, openDialog(), "Generic CPU");
    ASSERT_TRUE(passUntil(vyai::kRuntimeInstallFailed));
    const std::string otherDialog = openDialogOf(*other);
    ASSERT_TRUE(vyhost::shownButtons(otherDialog).contains("reselectRuntimeButton")) << otherDialog;
    const std::string failed = openDialog();
    ASSERT_TRUE(vyhost::shownButtons(failed).contains("reselectRuntimeButton")) << failed;
    press("reselectRuntimeButton");
    cloud.storage().setPackageFault({});
    ASSERT_TRUE(passUntil(vyai::kRuntimeAwaitingChoice));

    ASSERT_NO_FATAL_FAILURE(chooseAndCancel());
    const size_t packageRequests = cloud.storage().requests().size();
    pressOn(*other, "reselectRuntimeButton"); // from the dialog left open
    ASSERT_TRUE(passUntil(vyai::kRuntimeAwaitingChoice));
    choose(*agent, openDialog(), "Generic CPU");
    core::EngineTestAccess::runPass(*engine);
    expectTheNextInstallToRun(packageRequests);
}

// The runtime is installed; the second camera's dialog, open since the offer, chooses it again,
// and the first camera's dialog, open since its own choice, cancels. The loop finds the runtime
// present: the choice ends without an install, and the cancel with it.
TEST_F(ACancelForAReplacedChoice, ByTheRuntimeFoundInstalled)
{
    ASSERT_TRUE(passUntil(vyai::kRuntimeAwaitingChoice));
    const std::string otherDialog = openDialogOf(*other);
    const std::string leftOpen = choose(*agent, openDialog(), "Generic CPU");
    ASSERT_TRUE(passUntil(vyai::kRuntimeInstalled));

    choose(*other, otherDialog, "Generic CPU"); // from the dialog left open
    ASSERT_TRUE(vyhost::shownButtons(leftOpen).contains("cancelRuntimeDownloadButton")) << leftOpen;
    press("cancelRuntimeDownloadButton"); // from the dialog left open
    ASSERT_TRUE(passUntil(vyai::kRuntimeInstalled));

    // The dialog of a device ready to configure shows "Reselect Runtime".
    ASSERT_TRUE(cloud.setPipelines(R"([{"name":"People","uuid":"pipe-1","pipelines":[]}])"));
    const std::string installed = openDialog();
    ASSERT_TRUE(vyhost::shownButtons(installed).contains("reselectRuntimeButton")) << installed;
    press("reselectRuntimeButton");
    ASSERT_TRUE(passUntil(vyai::kRuntimeAwaitingChoice));
    const size_t packageRequests = cloud.storage().requests().size();
    choose(*agent, openDialog(), "Generic CPU");
    core::EngineTestAccess::runPass(*engine);
    expectTheNextInstallToRun(packageRequests);
}

// The host releases an agent whose dialog started a fetch of the offered pipelines that the
// cloud does not answer: the release gives the fetch up rather than wait out its time limits.
TEST(DeviceAgentRelease, EndsWithinTwoSecondsWhileThePipelinesFetchWaitsForTheCloud)
{
    vy::standins::CloudStandin cloud;
    ASSERT_TRUE(cloud.setPipelines("[]"));
    cloud.setSystemId(kSite);
    ASSERT_TRUE(cloud.start());
    cloud.setFault(vy::standins::CloudStandin::Route::availablePipelines, {.delay = 60s});
    CoreHost host;
    host.provider->setCloudSystemId(std::string(kSite));
    auto engine = host.obtainEngine();
    core::EngineTestAccess::holdLoop(*engine);
    core::EngineTestAccess::useCloud(*engine, cloud.baseUrl(), 30s);
    auto agent = CoreHost::createAgent(*engine, kCamera);

    vy::sdk::Result<const vy::sdk::ISettingsResponse*> opened;
    agent->getIntegrationSideSettings(&opened);
    ASSERT_TRUE(opened.isOk());
    vy::sdk::toPtr(opened.value());
    ASSERT_TRUE(vyai::test::eventually([&] { return !cloud.requests().empty(); }));

    const auto start = std::chrono::steady_clock::now();
    agent.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, vyai::test::scaled(std::chrono::milliseconds(2000)));
}

// A storage that trickles the package at 2 KiB/s, fast enough for the download's minimum rate
// and with no length to end it: it would run until its bound. "Cancel Download" in the dialog
// ends it within a second, and nothing of the package stays.
TEST_F(RuntimeChoiceDialog, CancelDownloadEndsATrickleWithinASecond)
{
    vyai::test::RawHttpServer storage([](const vyai::test::RawHttpServer::Send& send) {
        if (!send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
            return;
        // Bounded, as every test server is: far longer than the test waits.
        for (int piece = 0; piece < 4 * 120 && send(std::string(512, 'p')); ++piece)
            std::this_thread::sleep_for(250ms);
    });
    useFakeMachineWithStorage(storage.url("/runtimes"));
    vyai::RuntimesManager& runtimes = engine->runtimesManager();
    ASSERT_TRUE(passUntil(vyai::kRuntimeAwaitingChoice));
    choose(*agent, openDialog(), "Generic CPU");

    std::atomic<bool> installEnded{false};
    std::thread loop([&] {
        core::EngineTestAccess::runPass(*engine);
        installEnded = true;
    });
    // The user refreshes the dialog until the download shows its progress.
    std::string downloading;
    EXPECT_TRUE(vyai::test::eventually([&] {
        downloading = openDialog();
        return vyhost::dialogShows(downloading, "Downloading runtime package (");
    }));
    EXPECT_TRUE(vyhost::shownButtons(downloading).contains("cancelRuntimeDownloadButton")) << downloading;
    press("cancelRuntimeDownloadButton");
    EXPECT_TRUE(vyai::test::eventually([&] { return installEnded.load(); }, 1000ms));
    loop.join();

    EXPECT_EQ(runtimes.getState(), vyai::kRuntimeInstallFailed);
    EXPECT_TRUE(runtimes.wasCancelledByUser());
    EXPECT_TRUE(vyhost::dialogShows(openDialog(), "The runtime download was cancelled."));
    for (const auto& entry: std::filesystem::recursive_directory_iterator(host.dataDirectory()))
        EXPECT_EQ(entry.path().string().find("Generic CPU.tar.gz"), std::string::npos) << entry.path();
}

TEST_F(RuntimeChoiceDialog, TheRuntimeInstalledAfterTheChoiceIsNamedInTheDeviceOverview)
{
    // An x86-64 machine without accelerator tools, runtime packages from the stand-in storage.
    vyai::test::FakeTools tools;
    ASSERT_TRUE(cloud.storage().loadRuntimePackage(VY_TEST_RUNTIME_PACKAGE));
    vyai::RuntimesManager& runtimes = engine->runtimesManager();
    vyai::RuntimesManagerTestAccess::useMachine(runtimes, vyai::kArchitectureX86_64,
        {{"", cloud.baseUrl() + "/runtimes", false}, false, {tools.pciRoot()}});
    for (int pass = 0; pass < 3 && runtimes.getState() != vyai::kRuntimeAwaitingChoice; ++pass)
        core::EngineTestAccess::runPass(*engine);
    ASSERT_EQ(runtimes.getState(), vyai::kRuntimeAwaitingChoice);

    std::string pressed;
    for (const auto& [name, caption]: choiceButtons(openDialog()))
    {
        if (caption == "Intel")
            pressed = name;
    }
    ASSERT_FALSE(pressed.empty());
    press(pressed);
    core::EngineTestAccess::runPass(*engine);
    ASSERT_EQ(runtimes.getState(), vyai::kRuntimeInstalled);

    const std::string dialog = openDialog();
    EXPECT_NE(dialog.find(R"("text":"Active VYAI Runtime: Intel\n\nPipelines active on this device:\n)"),
        std::string::npos) << dialog;
    EXPECT_TRUE(choiceButtons(dialog).empty()) << dialog;
}

} // namespace
