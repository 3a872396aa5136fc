/*
 * Talks to the cloud pipeline service and turns its JSON answers into what the host needs. Each
 * request builds a fresh HttpClient through makeCloudClient, with the endpoint's limits and the
 * host's cloud token. It then checks the outcome with isSuccessful and reads the whole body into a
 * JsonDocument. fetchAvailablePipelines turns each offer into a parameters document for the
 * device. resetDevices posts the device list and patches each returned configuration into the host
 * through patchDeviceParameters. Between calls, only the endpoint and the atomic connection state
 * set by isCloudConnected are shared.
 */
#include "core/cloud_api_client.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <vy/network/http/http_client.h>

#include "core/host_text.h"
#include "foundations/plugin_version.h"
#include "foundations/ini.h"
#include "foundations/json_helpers.h"
#include "foundations/log.h"
#include "settings/json_document.h"

namespace vyai {

namespace {

using vy::network::http::HttpClient;

std::unique_ptr<HttpClient> makeCloudClient(const CloudApiClient::Endpoint& endpoint,
    const UtilityProviderPtr& provider)
{
    // A new client per request means no headers, limits or cancel checks carry over between
    // concurrent calls.
    auto client = std::make_unique<HttpClient>(vy::network::ssl::kDefaultCertificateCheck);
    client->setAllTimeouts(endpoint.timeout);
    client->setDeadline(endpoint.deadline);
    // The bound is 4 << 20, that is 4194304 bytes.
    client->setMaxBodySize(CloudApiClient::kMaxAnswerBytes);
    client->addAdditionalHeader("User-Agent", std::string("VYAI-Plugin/") + kPluginVersion);
    // No token: sent empty, and the service refuses the request.
    const char* token = provider ? provider->cloudToken() : nullptr;
    client->addAdditionalHeader("Authorization", token ? token : "");
    return client;
}

// The client's own account of a failure (a time limit, the answer bound), when it has one.
void logFailureReason(const HttpClient& client, const std::string& url)
{
    if (const std::string reason = client.failure(); !reason.empty())
        logError("Cloud request to %s failed: %s\n", url.c_str(), reason.c_str());
}

// True when the request got status 200; otherwise logs why, starting with `failurePrefix`.
bool isSuccessful(HttpClient& client, bool requestMade, const std::string& url, const char* failurePrefix)
{
    const vy::network::http::Response* response = client.response();
    // Without any response there is no status line to log, so the client's own reason is logged
    // instead.
    if (!response)
    {
        logError("Couldn't get a response from endpoint: %s\n", url.c_str());
        logFailureReason(client, url);
        return false;
    }
    // A response with status 200 still counts as failed when requestMade is false. Any other
    // status fails too, and both cases are logged with the status, the line and whatever body can
    // be read.
    if (requestMade && response->statusLine.statusCode == 200)
        return true;

    std::string failure = std::string(failurePrefix) + url + " Code: "
        + std::to_string(response->statusLine.statusCode) + " Line: " + response->statusLine.toString();
    if (const auto body = client.fetchEntireMessageBody())
        failure += " Body: " + body->toString();
    logError("%s", failure.c_str());
    return false;
}

// A new document {"parameters": {"vyAI": <deep copy of value>}}; `copy` is set to the copy.
yyjson_mut_doc* newParametersEnvelope(yyjson_val* value, yyjson_mut_val** copy)
{
    yyjson_mut_doc* doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val* root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_val* parameters = yyjson_mut_obj_add_obj(doc, root, "parameters");
    *copy = yyjson_val_mut_copy(doc, value);
    yyjson_mut_obj_add_val(doc, parameters, "vyAI", *copy);
    return doc;
}

// An offer that says neither what it is called nor which pipeline it is cannot be chosen.
bool isIdentifiable(yyjson_val* offer)
{
    return yyjson_is_str(yyjson_obj_get(offer, "name")) || yyjson_is_str(yyjson_obj_get(offer, "uuid"));
}

AvailablePipeline toAvailablePipeline(yyjson_val* offer)
{
    // yyjson_get_str yields null for a missing or non-string field, and such a field ends up as an
    // empty string in the result.
    const char* name = yyjson_get_str(yyjson_obj_get(offer, "name"));
    const char* uuid = yyjson_get_str(yyjson_obj_get(offer, "uuid"));

    yyjson_mut_val* vyAI = nullptr;
    yyjson_mut_doc* doc = newParametersEnvelope(offer, &vyAI);
    // Only an object copy is edited: name and uuid are removed, and the uuid returns as
    // selectedPipeline. The offer {"name":"A","uuid":"u1","fps":5} gives
    // {"parameters":{"vyAI":{"fps":5,"selectedPipeline":"u1"}}}, with name "A" and uuid "u1".
    if (yyjson_mut_is_obj(vyAI))
    {
        yyjson_mut_obj_remove_key(vyAI, "name");
        yyjson_mut_obj_remove_key(vyAI, "uuid");
        if (uuid)
            yyjson_mut_obj_add_strcpy(doc, vyAI, "selectedPipeline", uuid);
    }
    return {jsonDocumentToString(doc), name ? name : "", uuid ? uuid : ""};
}

std::string resetRequestBody(const std::string& systemId, const char* serverId, const std::vector<std::string>& deviceIds)
{
    yyjson_mut_doc* doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val* root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    // Copied with its length, so the id is taken whole even if it holds a NUL. The result looks
    // like {"SystemId":"S1","ServerId":"","Devices":["D1","D2"]}.
    yyjson_mut_obj_add_strncpy(doc, root, "SystemId", systemId.data(), systemId.size());
    yyjson_mut_obj_add_strcpy(doc, root, "ServerId", serverId ? serverId : "");
    yyjson_mut_val* devices = yyjson_mut_obj_add_arr(doc, root, "Devices");
    for (const std::string& id: deviceIds)
        yyjson_mut_arr_add_strncpy(doc, devices, id.data(), id.size());
    return jsonDocumentToString(doc);
}

} // namespace

CloudApiClient::Endpoint CloudApiClient::endpointFromIni()
{
    const char* cloudApi = ini().CloudAPI;
    // Widened to 64 bits before multiplying, so a large number of seconds cannot overflow int.
    const std::chrono::milliseconds timeout(int64_t{ini().HTTPRequestTimeout} * 1000);
    // A timeout of 10 s gives 10000 ms and the 30000 ms deadline; 20 s gives 20000 ms and a 40000
    // ms deadline.
    return {cloudApi ? cloudApi : "", timeout, std::max(kRequestDeadline, 2 * timeout)};
}

CloudApiClient::CloudApiClient(Endpoint endpoint): m_endpoint(std::move(endpoint))
{
}

void CloudApiClient::isCloudConnected(UtilityProviderPtr provider)
{
    auto notChecked = CloudConnectionState::notChecked;
    // Moves notChecked to checking only on the first call; a later call leaves the earlier result
    // in place until it is overwritten below.
    m_cloudConnectionState.compare_exchange_strong(notChecked, CloudConnectionState::checking);
    if (!provider)
    {
        logError("Warning! Utility provider is null, cannot check cloud connection.\n");
        return;
    }

    const char* token = provider->cloudToken();
    if (!token)
        logError("Warning! Cloud token is NULL. This could indicate an incompatible VMS.\n");
    // An empty token counts as no token: only a non-empty one means connected.
    if (token && token[0] != '\0')
    {
        logInfo("Got cloud token.\n");
        m_cloudConnectionState = CloudConnectionState::connected;
    }
    else
    {
        logError("Couldn't get cloud token. Assuming not connected to cloud.\n");
        m_cloudConnectionState = CloudConnectionState::notConnected;
    }
}

std::vector<AvailablePipeline> CloudApiClient::fetchAvailablePipelines(
    UtilityProviderPtr provider, const std::string& deviceId, std::function<bool()> cancelled)
{
    if (!provider)
        return {};
    const auto client = makeCloudClient(m_endpoint, provider);
    // An empty std::function is not installed, so the client then runs without a cancel check.
    if (cancelled)
        client->setCancelCheck(std::move(cancelled));
    // For example, the base URL followed by /system/S1/device/D1/available-pipelines; the device
    // id is used as given.
    const std::string url = m_endpoint.baseUrl + "/system/" + takeHostText(provider->cloudSystemId())
        + "/device/" + deviceId + "/available-pipelines";
    const bool requestMade = client->doGet(vy::Url(url));
    if (!isSuccessful(*client, requestMade, url, "Failed to fetch pipelines! Endpoint:"))
        return {};

    const auto body = client->fetchEntireMessageBody();
    // Null means the body could not be read, and the client's own reason follows the error line.
    if (!body)
    {
        logError("Failed to fetch available pipelines! Body can not be read.\n");
        logFailureReason(*client, url);
        return {};
    }
    const JsonDocument answer = readJsonDocument(body->view());
    yyjson_val* offers = yyjson_doc_get_root(answer.get());
    // A missing root, or one that is not an array, yields no pipelines and no log line.
    if (!yyjson_is_arr(offers))
        return {};
    // The count is checked before any offer is copied: 1001 offers give an empty result, not the
    // first 1000.
    if (yyjson_arr_size(offers) > kMaxAvailablePipelines)
    {
        logError("Warning! The cloud offered %zu pipelines for device %s, more than the %zu allowed. Ignoring them.\n",
            yyjson_arr_size(offers), deviceId.c_str(), kMaxAvailablePipelines);
        return {};
    }

    std::vector<AvailablePipeline> pipelines;
    std::size_t unidentified = 0;
    std::size_t index = 0;
    std::size_t count = 0;
    yyjson_val* offer = nullptr;
    yyjson_arr_foreach(offers, index, count, offer)
    {
        // Skipped offers are counted rather than logged one by one, so a long list gives a single
        // warning.
        if (!isIdentifiable(offer))
        {
            ++unidentified;
            continue;
        }
        AvailablePipeline& pipeline = pipelines.emplace_back(toAvailablePipeline(offer));
        logError("Got available pipeline: %s:\n%s\n", pipeline.name.c_str(), pipeline.parametersJson.c_str());
    }
    if (unidentified != 0)
    {
        logError("Warning! Skipped %zu available pipelines of device %s without a name or uuid.\n", unidentified,
            deviceId.c_str());
    }
    return pipelines;
}

bool CloudApiClient::resetDevices(UtilityProviderPtr provider, std::vector<std::string> deviceIds)
{
    if (!provider)
    {
        logError("Warning! Utility provider is null, cannot reset device pipelines.\n");
        return false;
    }
    // The system id both names the reset path and goes into the body, so it is read once.
    const std::string systemId = takeHostText(provider->cloudSystemId());
    const std::string body = resetRequestBody(systemId, provider->serverId(), deviceIds);

    const auto client = makeCloudClient(m_endpoint, provider);
    logError("Resetting configuration of %zu devices. String: %s\n", deviceIds.size(), body.c_str());
    // For example, the base URL followed by /reset/S1.
    const std::string url = m_endpoint.baseUrl + "/reset/" + systemId;
    const bool requestMade = client->doPost(vy::Url(url), "application/json", vy::BasicBuffer(body));
    if (!isSuccessful(*client, requestMade, url, "Failed to configure devices! Endpoint:"))
        return false;

    const auto answerBody = client->fetchEntireMessageBody();
    if (!answerBody)
    {
        logFailureReason(*client, url);
        return false;
    }
    const JsonDocument answer = readJsonDocument(answerBody->view());
    yyjson_val* devices = yyjson_obj_get(yyjson_doc_get_root(answer.get()), "Devices");
    // Nothing asked, nothing to patch: the cloud's acceptance is the whole reset.
    if (!yyjson_is_obj(devices))
        return deviceIds.empty();

    bool allPatched = true;
    std::size_t index = 0;
    std::size_t count = 0;
    yyjson_val* key = nullptr;
    yyjson_val* configuration = nullptr;
    // One line for them all: an answer can list hundreds of thousands.
    std::string firstNotAsked;
    std::size_t notAsked = 0;
    yyjson_obj_foreach(devices, index, count, key, configuration)
    {
        // Whole, NUL included: cut at a NUL, another id could pass for one asked about.
        const std::string deviceId(yyjson_get_str(key), yyjson_get_len(key));
        // The id becomes part of a host REST path: only ids we asked about are trusted.
        if (std::find(deviceIds.begin(), deviceIds.end(), deviceId) == deviceIds.end())
        {
            // Only the first unasked id is kept for the log; the rest are only counted.
            if (notAsked++ == 0)
                firstNotAsked = deviceId;
            continue;
        }
        yyjson_mut_val* vyAI = nullptr;
        // Each configuration is wrapped as {"parameters":{"vyAI":…}} before patching, the same
        // shape the pipeline offers get.
        const std::string parameters = jsonDocumentToString(newParametersEnvelope(configuration, &vyAI));
        logInfo("Patching parameters to device: %s : %s\n", deviceId.c_str(), parameters.c_str());
        // The patch call comes before &&, so each asked device is still patched after an earlier
        // one failed; a single failure makes the result false.
        allPatched = patchDeviceParameters(provider, parameters, deviceId).has_value() && allPatched;
    }
    if (notAsked != 0)
    {
        logError("Warning! Cloud reset answered for device %s, which was not asked for. Ignoring. (%zu devices not "
                 "asked for)\n", firstNotAsked.c_str(), notAsked);
    }
    return allPatched;
}

} // namespace vyai
