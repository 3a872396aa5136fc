#include <gtest/gtest.h>

#include <cloud/cloud_standin.h>

#include "captured_log.h"
#include "core/cloud_api_client.h"
#include "standin_host_fixture.h"
#include "time_factor.h"

using namespace std::chrono_literals;
using vy::standins::CloudStandin;
using vyai::CloudConnectionState;
using vyai::test::CapturedLog;
using vyai::test::scaled;
using vyai::test::StandinHost;

namespace {

// People carries models, pipelines and deviceAdmin, which are all expected back in its PATCH body.
// Cars has only an empty models list, so its body holds models and selectedPipeline alone.
constexpr const char* kCatalogue = R"([
    {"name":"People","uuid":"p-1","models":[{"UUID":"m-1"}],"pipelines":[{"modelUUID":"m-1"}],"deviceAdmin":"https://admin.test/d"},
    {"name":"Cars","uuid":"p-2","models":[]}
])";

constexpr const char* kCam1 = "3f2b7c1e-0000-4000-8000-000000000001";
constexpr const char* kCam2 = "3f2b7c1e-0000-4000-8000-000000000002";

// The client's idle limit, and a delay well past it for a cloud that answers too late.
const std::chrono::milliseconds kIdleLimit = scaled(500ms);
// Set as a fault's delay, it makes the cloud answer long after the client's idle limit.
const std::chrono::milliseconds kTooSlow = scaled(3000ms);

class CloudApiClientTest: public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.setPipelines(kCatalogue));
        cloud.setToken(vyai::test::kTestCloudToken);
        cloud.setSystemId(vyai::test::kTestCloudSystemId);
        ASSERT_TRUE(cloud.start());
        for (const char* id: {kCam1, kCam2})
        {
            // Each camera starts with PluginEnabled under vyAI; the reset tests expect this to
            // survive the host's merge.
            ASSERT_TRUE(host.store->putDevice(std::string(R"({"id":")") + id
                + R"(","parameters":{"vyAI":{"PluginEnabled":true}}})"));
        }
    }

    // Each call builds a new client with the cloud's URL and the short idle limit.
    vyai::CloudApiClient client() const { return vyai::CloudApiClient({cloud.baseUrl(), kIdleLimit}); }

    std::vector<vyai::AvailablePipeline> fetch()
    {
        return client().fetchAvailablePipelines(host.utilityProvider(), kCam1);
    }

    void setFault(CloudStandin::Route route, CloudStandin::Fault fault) { cloud.setFault(route, std::move(fault)); }

    // Counts only the PATCH requests the host saw, so other host requests do not affect the reset
    // checks.
    int hostPatches() const
    {
        int patches = 0;
        for (const auto& request: host.provider->requests())
            patches += request.method == "PATCH" ? 1 : 0;
        return patches;
    }

    // Members are destroyed in reverse order, so host and cloud end before log does.
    CapturedLog log;
    vyai::test::ScopedHostAnswerTimeout shortWait{scaled(2000ms)};
    CloudStandin cloud;
    StandinHost host;
};

// Only the token differs from the default identity, so each case varies that alone.
vyhost::UtilityProvider::Identity identityWithToken(std::optional<std::string> token)
{
    auto identity = StandinHost::defaultIdentity();
    identity.cloudToken = std::move(token);
    return identity;
}

} // namespace

TEST(CloudConnection, FollowsTheHostsToken)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> token;
        CloudConnectionState state;
        const char* logged;
    };
    // The cases separate a usable token, an empty one and none at all. Each logs its own line, and
    // only a non-empty token counts as connected.
    const Case cases[] = {
        {"token", "t", CloudConnectionState::connected, "Got cloud token.\n"},
        {"empty token", "", CloudConnectionState::notConnected, "Couldn't get cloud token. Assuming not connected to cloud.\n"},
        {"no token", std::nullopt, CloudConnectionState::notConnected,
            "Warning! Cloud token is NULL. This could indicate an incompatible VMS.\n"},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        StandinHost host(identityWithToken(c.token));
        vyai::CloudApiClient client({"http://127.0.0.1:1", 100ms});
        // Before the first check the state is notChecked, which differs from both outcomes.
        EXPECT_EQ(client.cloudConnectionState(), CloudConnectionState::notChecked);
        client.isCloudConnected(host.utilityProvider());
        EXPECT_EQ(client.cloudConnectionState(), c.state);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

TEST(CloudConnection, WithoutProviderTheCheckStaysPending)
{
    CapturedLog log;
    vyai::CloudApiClient client({"http://127.0.0.1:1", 100ms});
    // A null provider leaves the state at checking rather than notConnected, and logs a warning.
    client.isCloudConnected(nullptr);
    EXPECT_EQ(client.cloudConnectionState(), CloudConnectionState::checking);
    EXPECT_TRUE(log.contains("Warning! Utility provider is null, cannot check cloud connection.\n"));
}

TEST(CloudConnection, ATokenThatComesLaterConnectsAndIsReportedOnlyVerbosely)
{
    // The second check finds the token set after the first, so the state moves from notConnected
    // to connected. At this log level only the failure line is expected.
    CapturedLog basicLog(1);
    StandinHost host(identityWithToken(""));
    vyai::CloudApiClient client({"http://127.0.0.1:1", 100ms});
    client.isCloudConnected(host.utilityProvider());
    EXPECT_EQ(client.cloudConnectionState(), CloudConnectionState::notConnected);
    // The provider's next cloudToken call returns this token.
    host.provider->setCloudToken("t");
    client.isCloudConnected(host.utilityProvider());
    EXPECT_EQ(client.cloudConnectionState(), CloudConnectionState::connected);

    basicLog.stop();
    EXPECT_TRUE(basicLog.contains("Couldn't get cloud token. Assuming not connected to cloud.\n"));
    EXPECT_FALSE(basicLog.contains("Got cloud token."));
}

TEST_F(CloudApiClientTest, OffersBecomePatchBodiesThatSelectThem)
{
    const auto pipelines = fetch();
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[0].name, "People");
    EXPECT_EQ(pipelines[0].uuid, "p-1");
    // The offer's fields other than name and uuid are copied in order under parameters.vyAI, with
    // selectedPipeline appended last from uuid.
    EXPECT_EQ(pipelines[0].parametersJson,
        R"({"parameters":{"vyAI":{"models":[{"UUID":"m-1"}],"pipelines":[{"modelUUID":"m-1"}],"deviceAdmin":"https://admin.test/d","selectedPipeline":"p-1"}}})");
    EXPECT_EQ(pipelines[1].parametersJson, R"({"parameters":{"vyAI":{"models":[],"selectedPipeline":"p-2"}}})");
    EXPECT_TRUE(log.contains("Got available pipeline: People:\n{\"parameters\""));

    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The path joins the fixture's system id with the camera id. The token goes out unchanged as
    // the authorization value.
    EXPECT_EQ(requests[0].path, std::string("/system/sys-1/device/") + kCam1 + "/available-pipelines");
    EXPECT_EQ(requests[0].userAgent, "VYAI-Plugin/5.0.19");
    EXPECT_EQ(requests[0].authorization, vyai::test::kTestCloudToken);
}

TEST_F(CloudApiClientTest, AnOfferWithoutUuidSelectsNothing)
{
    // The name key is duplicated and there is no uuid. The offer is still kept, with an empty uuid
    // and no selectedPipeline, and no name key is copied into its body.
    ASSERT_TRUE(cloud.setPipelines(R"([{"name":"Loose","models":[1],"name":"again"}])"));
    const auto pipelines = fetch();
    ASSERT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(pipelines[0].uuid, "");
    EXPECT_EQ(pipelines[0].parametersJson, R"({"parameters":{"vyAI":{"models":[1]}}})");
}

TEST_F(CloudApiClientTest, OffersWithNeitherNameNorUuidAreSkippedWithOneWarning)
{
    // Of seven elements, only objects with a string name or uuid are kept. The five skipped are a
    // number, null, a string, an object with neither key, and one whose name and uuid have the
    // wrong types; all five are reported in one warning line.
    ASSERT_TRUE(cloud.setPipelines(
        R"([0,{"name":"People","uuid":"p-1"},null,"p-2",{"models":[]},{"uuid":"p-3"},{"name":7,"uuid":[]}])"));
    const auto pipelines = fetch();
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[0].uuid, "p-1");
    EXPECT_EQ(pipelines[1].uuid, "p-3");
    log.stop();
    EXPECT_EQ(log.count("Got available pipeline: "), 2);
    EXPECT_EQ(log.count(std::string("Warning! Skipped 5 available pipelines of device ") + kCam1
        + " without a name or uuid."), 1);
}

// Each pipeline kept costs memory, a log line and a place in the camera's dialog, for every camera.
TEST_F(CloudApiClientTest, AListLongerThanAnySiteNeedsIsRefusedWhole)
{
    // Builds a JSON array of count copies of element, joined by commas.
    const auto list = [](size_t count, const std::string& element) {
        std::string text = "[";
        for (size_t i = 0; i < count; ++i)
            text += (i == 0 ? "" : ",") + element;
        return text + "]";
    };
    const std::string named = R"({"name":"P","uuid":"p"})";
    const size_t bound = vyai::CloudApiClient::kMaxAvailablePipelines;
    const struct {
        const char* name;
        std::string list;
        size_t kept;
    } cases[] = {
        {"at the bound", list(bound, named), bound},
        {"one past the bound", list(bound + 1, named), 0},
        // Within the answer's size bound: two bytes an element.
        {"nearly two million zeros", list(1'999'000, "0"), 0},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        // Keeps each case about the count bound: a list over the byte bound would be refused for
        // its size instead.
        ASSERT_LE(c.list.size(), vyai::CloudApiClient::kMaxAnswerBytes);
        ASSERT_TRUE(cloud.setPipelines(c.list));
        CapturedLog caseLog;
        // The stand-in takes its time to write a long list; only the list itself is under test.
        vyai::CloudApiClient patientClient({cloud.baseUrl(), scaled(10s), scaled(60s)});
        EXPECT_EQ(patientClient.fetchAvailablePipelines(host.utilityProvider(), kCam1).size(), c.kept);
        caseLog.stop();
        EXPECT_EQ(caseLog.count("Got available pipeline: "), static_cast<int>(c.kept));
        EXPECT_EQ(caseLog.count("Warning! The cloud offered "), c.kept == 0 ? 1 : 0);
        // Caps the whole log at about two lines per allowed pipeline, so a refused list is not
        // logged element by element.
        EXPECT_LE(caseLog.count(""), static_cast<int>(2 * bound + 10));
    }
}

TEST_F(CloudApiClientTest, WithoutCloudSystemTheSystemSegmentIsEmpty)
{
    auto identity = StandinHost::defaultIdentity();
    // With no cloud system id on the host, the client sends an empty system segment rather than
    // skipping the request.
    identity.cloudSystemId.reset();
    StandinHost siteless(identity);
    cloud.setSystemId("");
    EXPECT_EQ(vyai::CloudApiClient({cloud.baseUrl(), kIdleLimit}).fetchAvailablePipelines(siteless.utilityProvider(), kCam1).size(), 2u);
    vyai::CloudApiClient({cloud.baseUrl(), kIdleLimit}).resetDevices(siteless.utilityProvider(), {});

    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The double slash is the empty segment kept in place, and the reset path ends in a bare
    // slash.
    EXPECT_EQ(requests[0].path, std::string("/system//device/") + kCam1 + "/available-pipelines");
    EXPECT_EQ(requests[1].path, "/reset/");
    EXPECT_EQ(requests[1].body, std::string(R"({"SystemId":"","ServerId":")") + vyai::test::kTestServerId + R"(","Devices":[]})");
    EXPECT_TRUE(log.contains("Resetting configuration of 0 devices. String: "));
}

TEST_F(CloudApiClientTest, FailedFetchesGiveNoPipelines)
{
    struct Case
    {
        const char* name;
        CloudStandin::Fault fault;
        const char* logged; //< nullptr: nothing is logged
    };
    const std::string endpoint = "Failed to fetch pipelines! Endpoint:" + cloud.baseUrl() + "/system/sys-1/device/" + kCam1
        + "/available-pipelines";
    const std::string notFound = endpoint + R"( Code: 404 Line: HTTP/1.1 404 Not Found Body: {"error":"not found"})";
    const std::string unavailable = endpoint + R"( Code: 503 Line: HTTP/1.1 503 Service Unavailable Body: down)";
    // A delayed answer fails at the idle limit with this line. Answers that arrive but are not a
    // JSON array fail without any log.
    const std::string noResponse = "Couldn't get a response from endpoint: " + cloud.baseUrl();
    const Case cases[] = {
        {"not found", {.status = 404}, notFound.c_str()},
        {"unavailable", {.status = 503, .body = "down"}, unavailable.c_str()},
        {"too slow", {.delay = kTooSlow}, noResponse.c_str()},
        {"not JSON", {.body = "[{\"name\":"}, nullptr},
        {"not an array", {.body = R"({"name":"People"})"}, nullptr},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog caseLog;
        setFault(CloudStandin::Route::availablePipelines, c.fault);
        EXPECT_TRUE(fetch().empty());
        if (c.logged)
            EXPECT_TRUE(caseLog.contains(c.logged)) << caseLog.text();
        else
            EXPECT_EQ(caseLog.text(), "");
    }
}

TEST_F(CloudApiClientTest, WithoutTokenTheServiceRefuses)
{
    StandinHost tokenless(identityWithToken(std::nullopt));
    EXPECT_TRUE(vyai::CloudApiClient({cloud.baseUrl(), kIdleLimit}).fetchAvailablePipelines(tokenless.utilityProvider(), kCam1).empty());
    EXPECT_TRUE(log.contains(R"( Code: 401 Line: HTTP/1.1 401 Unauthorized Body: {"error":"unauthorized"})"));
    EXPECT_EQ(cloud.requests().at(0).authorization, "");
}

TEST_F(CloudApiClientTest, AResetPatchesEachDevicesNewConfiguration)
{
    // The checks below show kCam1 receiving p-1's configuration and kCam2 receiving p-2's.
    cloud.offerPipelines(kCam2, {"p-2"});
    client().resetDevices(host.utilityProvider(), {kCam1, kCam2});

    const auto requests = cloud.requests();
    // One reset request covers both devices, with their ids in the body in the order given.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/reset/sys-1");
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(requests[0].body, std::string(R"({"SystemId":"sys-1","ServerId":")") + vyai::test::kTestServerId
        + R"(","Devices":[")" + kCam1 + R"(",")" + kCam2 + R"("]})");
    EXPECT_TRUE(log.contains("Resetting configuration of 2 devices. String: {\"SystemId\""));

    // The host merges the new configuration with what the device had.
    EXPECT_NE(host.store->device(kCam1)->find(
                  R"("vyAI":{"PluginEnabled":true,"models":[{"UUID":"m-1"}],"pipelines":[{"modelUUID":"m-1"}],"deviceAdmin":"https://admin.test/d","selectedPipeline":"p-1"})"),
        std::string::npos)
        << *host.store->device(kCam1);
    EXPECT_NE(host.store->device(kCam2)->find(R"("vyAI":{"PluginEnabled":true,"models":[],"selectedPipeline":"p-2"})"),
        std::string::npos)
        << *host.store->device(kCam2);
    EXPECT_TRUE(log.contains(std::string("Patching parameters to device: ") + kCam1 + " : {\"parameters\":{\"vyAI\":"));
}

TEST_F(CloudApiClientTest, DevicesNotAskedAboutAreNotPatched)
{
    const std::string serverBefore = host.store->server();
    // The answer lists a relative path, a device not asked for, an id with an escaped NUL followed
    // by more text, and the asked-for device last. Only the exact id kCam1 may be patched.
    setFault(CloudStandin::Route::reset,
        {.body = std::string(R"({"Devices":{"../servers/this":{"x":1},")") + kCam2 + R"(":{"x":2},")" + kCam1
                + R"(\u0000tail":{"z":4},")" + kCam1 + R"(":{"y":3}}})"});
    client().resetDevices(host.utilityProvider(), {kCam1});

    const auto requests = host.provider->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, std::string("/rest/v4/devices/") + kCam1);
    EXPECT_EQ(requests[0].body, R"({"parameters":{"vyAI":{"y":3}}})");
    // The server record is unchanged, so the "../servers/this" key reached no other REST path.
    EXPECT_EQ(host.store->server(), serverBefore);
    // One line for all of them, however many an answer lists.
    EXPECT_EQ(log.count("which was not asked for"), 1) << log.text();
    // The warning names the first device not asked for and counts all three.
    EXPECT_TRUE(log.contains("Warning! Cloud reset answered for device ../servers/this, which was not asked for. "
                             "Ignoring. (3 devices not asked for)\n"))
        << log.text();
}

TEST_F(CloudApiClientTest, FailedResetsPatchNothing)
{
    struct Case
    {
        const char* name;
        CloudStandin::Fault fault;
        const char* logged; //< nullptr: no failure line
    };
    const std::string refused = "Failed to configure devices! Endpoint:" + cloud.baseUrl()
        + R"(/reset/sys-1 Code: 500 Line: HTTP/1.1 500 Internal Server Error Body: {"error":"internal error"})";
    const std::string noResponse = "Couldn't get a response from endpoint: " + cloud.baseUrl() + "/reset/sys-1\n";
    // Every case leaves the host unpatched. A refusal or a timeout logs a failure. A malformed
    // answer, a Devices array or an empty Devices object end without any "Failed" line.
    const Case cases[] = {
        {"error status", {.status = 500}, refused.c_str()},
        {"too slow", {.delay = kTooSlow}, noResponse.c_str()},
        {"not JSON", {.body = "{\"Devices\":"}, nullptr},
        {"devices as an array", {.body = std::string(R"({"Devices":[")") + kCam1 + R"("]})"}, nullptr},
        {"no devices", {.body = R"({"Devices":{}})"}, nullptr},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog caseLog;
        setFault(CloudStandin::Route::reset, c.fault);
        client().resetDevices(host.utilityProvider(), {kCam1});
        EXPECT_EQ(hostPatches(), 0);
        if (c.logged)
            EXPECT_TRUE(caseLog.contains(c.logged)) << caseLog.text();
        else
            EXPECT_FALSE(caseLog.contains("Failed"));
    }
}

// A host may accept a device's PATCH without sending the record back; only a refusal fails the
// reset, which the loop would otherwise repeat for good.
TEST_F(CloudApiClientTest, AResetCountsEveryDevicePatchTheHostAccepted)
{
    struct Case
    {
        const char* name;
        const char* hostAnswer;
        bool done;
    };
    const Case cases[] = {
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true},
        {"empty body", "HTTP/1.1 200 OK\r\n\r\n", true},
        {"refused", "HTTP/1.1 404 Not Found\r\n\r\n", false},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(c.name);
        // rawAnswer hands this text straight to the client without asking the store, so these
        // PATCHes leave the device record as it was.
        host.provider->setRequestFault({.kind = vyhost::UtilityProvider::RequestFault::Kind::rawAnswer,
            .rawText = c.hostAnswer, .pathPrefix = "/rest/v4/devices/"});
        EXPECT_EQ(client().resetDevices(host.utilityProvider(), {kCam1}), c.done);
    }
    // Each case sends exactly one PATCH, whether it is refused or not, so three cases give three.
    EXPECT_EQ(hostPatches(), 3);
}

TEST_F(CloudApiClientTest, NoProviderNoReset)
{
    // A null provider stops the reset before any cloud request, and a warning is logged.
    client().resetDevices(nullptr, {kCam1});
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_TRUE(log.contains("Warning! Utility provider is null, cannot reset device pipelines.\n"));
}

TEST_F(CloudApiClientTest, AnswersThatNeverEndOrOutgrowTheBoundGiveNoPipelines)
{
    vy::standins::LoopbackServer slowCloud;
    // kMaxAnswerBytes spaces inside brackets, so the body is two bytes above the bound.
    const std::string oversized = "[" + std::string(vyai::CloudApiClient::kMaxAnswerBytes, ' ') + "]";
    // Three routes on one server share the fetch path after a prefix, so each case's base URL
    // picks the misbehaviour it meets.
    slowCloud.http().Get(R"(/trickle/system/.*/available-pipelines)",
        [&slowCloud](const httplib::Request&, httplib::Response& response) {
            // A byte every half second until the client hangs up: never idle for the client's limit.
            response.set_chunked_content_provider("application/json", [&slowCloud](size_t, httplib::DataSink& sink) {
                // When pause reports false, the provider finishes the body instead of writing
                // another byte.
                if (!slowCloud.pause(500ms))
                    return sink.done(), true;
                return sink.write(" ", 1);
            });
        });
    slowCloud.http().Get(R"(/announced/system/.*/available-pipelines)",
        [&oversized](const httplib::Request&, httplib::Response& response) {
            response.set_content(oversized, "application/json");
        });
    slowCloud.http().Get(R"(/chunked/system/.*/available-pipelines)",
        [&oversized](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/json", [&oversized](size_t offset, httplib::DataSink& sink) {
                if (offset >= oversized.size())
                    return sink.done(), true;
                // Writes chunks of at most 65536 bytes with no announced length, so the client
                // must count the bytes as they arrive.
                return sink.write(oversized.data() + offset, std::min<size_t>(65536, oversized.size() - offset));
            });
        });
    ASSERT_TRUE(slowCloud.start());
    const std::string base = "http://127.0.0.1:" + std::to_string(slowCloud.port());
    const std::string bound = std::to_string(vyai::CloudApiClient::kMaxAnswerBytes);
    // Only the trickle is meant to outlast its deadline; the oversized answers get the
    // product's own, which no slow build comes near while the bound is read.
    const std::chrono::milliseconds trickleDeadline = scaled(1500ms);

    const struct {
        const char* route;
        std::chrono::milliseconds deadline;
        std::string logged;
    } cases[] = {
        {"/trickle", trickleDeadline, "failed: not done within " + std::to_string(trickleDeadline.count()) + " ms"},
        {"/announced", vyai::CloudApiClient::kRequestDeadline,
            "failed: the body of " + std::to_string(oversized.size()) + " bytes is above the bound of " + bound + " bytes"},
        {"/chunked", vyai::CloudApiClient::kRequestDeadline, "failed: the body is above the bound of " + bound + " bytes"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.route);
        CapturedLog caseLog;
        // The scaled 2000 ms idle limit stays above the trickle's 500 ms gaps, so only the
        // deadline can end the trickle case.
        vyai::CloudApiClient slowClient({base + c.route, scaled(2000ms), c.deadline});
        EXPECT_TRUE(slowClient.fetchAvailablePipelines(host.utilityProvider(), kCam1).empty());
        // Every failure mode ends in the same fetch-level line; the second check tells which bound
        // or deadline tripped.
        EXPECT_TRUE(caseLog.contains("Failed to fetch available pipelines! Body can not be read.\n")) << caseLog.text();
        EXPECT_TRUE(caseLog.contains(c.logged)) << caseLog.text();
    }
    slowCloud.stop();
}
