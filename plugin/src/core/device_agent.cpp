/*
 * Runs the analytics agent of one host device. It holds the device's settings, decides which video
 * frames go to inference and hands the results back to the host. The constructor publishes empty
 * settings, loads and mends the on-disk settings cache, and marks the plugin enabled on the host.
 * Settings are swapped as whole shared snapshots, so each frame keeps the snapshot it was accepted
 * with. Each accepted frame goes to the engine's inference manager with a completion that reaches
 * the agent only through an open lifetime token. The destructor closes that token first, then
 * deregisters from the engine, disables the plugin on the host if it was still registered, and
 * joins the pipelines fetch.
 */
#include "core/device_agent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>

#include <yyjson.h>

#include <vy/sdk/helpers/uuid.h>

#include "core/cloud_api_client.h"
#include "core/engine.h"
#include "core/gui_settings.h"
#include "core/host_rest_client.h"
#include "foundations/ini.h"
#include "foundations/json_helpers.h"
#include "foundations/log.h"
#include "settings/json_document.h"

namespace vy::vms_server_plugins::analytics::vyai {

using ::vyai::DeviceAgentSettings_t;
using ::vyai::logError;
using ::vyai::logInfo;
using vy::sdk::Ptr;
using vy::sdk::analytics::EventMetadataPacket;
using vy::sdk::analytics::ObjectMetadataPacket;
using vy::sdk::analytics::ObjectTrackBestShotPacket;

namespace {

std::string settingsCachePath(const std::string& cacheDirectory, const std::string& deviceId)
{
    // For example, directory "/data/cache" and id D1 give "/data/cache/D1_settings_cache.txt", one
    // file per device id.
    return cacheDirectory + "/" + deviceId + "_settings_cache.txt";
}

// Older frames are still inferred, but the delay is worth a line in the log.
constexpr int64_t kFrameAgeWarningUs = 500'000;

} // namespace

std::string normalizedDeviceId(const char* hostDeviceId)
{
    // A null host id is parsed as an empty string. The id is printed again in hyphenated form, and
    // the cache file and the engine's registration both use that form.
    return vy::sdk::uuidToString(vy::sdk::uuidFromString(hostDeviceId ? hostDeviceId : ""),
        vy::sdk::UuidFormatOptions::hyphens);
}

DeviceAgent::DeviceAgent(
    const vy::sdk::IDeviceInfo* deviceInfo, Engine* engine, std::string dataDirectory):
    vy::sdk::analytics::ConsumingDeviceAgent(deviceInfo, ::vyai::ini().enableOutput),
    m_details(std::make_shared<::vyai::DeviceAgentDetails_t>(::vyai::DeviceAgentDetails_t{
        normalizedDeviceId(deviceInfo->id()), deviceInfo->name() ? deviceInfo->name() : ""})),
    m_engine(vy::sdk::shareToPtr(engine)),
    m_dataDirectory(std::move(dataDirectory)),
    m_cacheDirectory(m_dataDirectory + "/cache"),
    m_settingsCache(settingsCachePath(m_cacheDirectory, m_details->id)),
    m_lifetimeToken(std::make_shared<::vyai::LifetimeToken>())
{
    logInfo("Device agent started: %s\n", m_details->id.c_str());
    // Published before anything else, so the settings pointer is set by the time construction
    // ends.
    publishSettings(std::make_shared<DeviceAgentSettings_t>());
    logInfo("Device agent loading settings\n");
    m_settingsCache.load();
    // The file may hold any value: one out of range is mended, and warned about, here once,
    // not at every pass that applies the cache.
    std::map<std::string, std::string> cached = m_settingsCache.values();
    // The mended map is merged back into the cache only when clamping changed a value.
    if (::vyai::clampNmsPercentages(cached, m_nmsWarned))
        m_settingsCache.merge(cached);
    setPluginEnabled(true);
}

DeviceAgent::~DeviceAgent()
{
    // Flagged and closed before anything else, so a completion arriving from inference during the
    // rest of the destructor pushes nothing.
    m_releasing.store(true);
    m_lifetimeToken->close();
    logError("Destroying Device Agent %s\n", m_details->id.c_str());
    logError("Device %s refused frames: not connected %llu, switched off %llu, without settings %llu\n",
        m_details->id.c_str(), static_cast<unsigned long long>(m_refusedNotConnected.load()),
        static_cast<unsigned long long>(m_refusedSwitchedOff.load()),
        static_cast<unsigned long long>(m_refusedWithoutSettings.load()));
    // False when a newer agent of the same device has already replaced this one in the engine.
    const bool wasRegistered = m_engine->removeDeviceAgent(m_details->id, this);
    logError("Setting status parameters...\n");
    // Reached from the host's dropRef(): nothing may leave it.
    try
    {
        // A newer agent of the same device has taken over: the device stays enabled for it.
        if (wasRegistered)
        {
            setPluginEnabled(false);
            // The device's parse report is dropped only while this agent still owned the device.
            m_engine->pipelineParseReport().forget(m_details->id);
        }
        // The fetch uses this agent: it ends, cancelled above, before the agent goes.
        m_pipelinesFetch.join();
    }
    catch (const std::exception& exception)
    {
        logError("Error! Could not set status parameters of %s: %s\n", m_details->id.c_str(),
            exception.what());
    }
    catch (...)
    {
        logError("Error! Could not set status parameters of %s\n", m_details->id.c_str());
    }
}

void DeviceAgent::setHandler(IHostHandler* handler)
{
    // A host call: nothing may leave it.
    try
    {
        ConsumingDeviceAgent::setHandler(handler);
        m_handlerSet.exchange(true);
    }
    catch (...)
    {
        logError("Error! Could not set the host handler of device %s\n", m_details->id.c_str());
    }
}

std::shared_ptr<DeviceAgentSettings_t> DeviceAgent::copySettings() const
{
    // Copies the published snapshot, so a caller can edit it and publish the result; the published
    // one is never changed in place, and the result is never null.
    const std::shared_ptr<DeviceAgentSettings_t> published = m_settings.load();
    return published ? std::make_shared<DeviceAgentSettings_t>(*published)
                     : std::make_shared<DeviceAgentSettings_t>();
}

void DeviceAgent::publishSettings(std::shared_ptr<DeviceAgentSettings_t> settings)
{
    // Replaces the whole snapshot; a reader still holding the old pointer keeps it alive and
    // unchanged.
    m_settings.store(std::move(settings));
}

std::string DeviceAgent::setPluginEnabled(bool enabled)
{
    const ::vyai::ParametersDocument parameters = ::vyai::makeParametersDocument();
    yyjson_mut_obj_add_bool(parameters.doc, parameters.vyAI, "PluginEnabled", enabled);
    const std::string body = ::vyai::jsonDocumentToString(parameters.doc);
    // An empty string when the host patch gave no answer.
    return ::vyai::patchDeviceParameters(m_engine->utilityProvider(), body, m_details->id).value_or(std::string());
}

::vyai::MetadataCompletion DeviceAgent::frameCompletion()
{
    // The agent is reached only through a pass of the token, never after its destructor began.
    return
        [agent = this, token = m_lifetimeToken](Ptr<ObjectMetadataPacket> objects,
            Ptr<EventMetadataPacket> events, std::vector<Ptr<ObjectTrackBestShotPacket>> bestShots)
        {
            // The pass is taken before the agent is touched; when it is refused, the packets are
            // dropped without a log line.
            const ::vyai::LifetimeToken::Pass pass(*token);
            if (pass)
                agent->pushPackets(std::move(objects), std::move(events), std::move(bestShots));
        };
}

std::string DeviceAgent::manifestString() const
{
    // Dereferences the published settings, which the constructor set before any other call could
    // reach here.
    return deviceManifest(*m_settings.load());
}

bool DeviceAgent::pushUncompressedVideoFrame(
    Ptr<const vy::sdk::analytics::IUncompressedVideoFrame> videoFrame)
{
    ::vyai::Timer timer("pushUncompressedVideoFrame");
    const char* id = m_details->id.c_str();
    logInfo("Device %s received uncompressed frame.\n", id);

    std::shared_ptr<DeviceAgentSettings_t> settings = m_settings.load();
    // Each refusal still returns true and only bumps a counter; the destructor reports the totals
    // once.
    if (!settings)
    {
        logError("Warning! Device agent does not have settings!\n");
        ++m_refusedWithoutSettings;
        return true;
    }
    // The checks run in this order, so a refused frame is counted only under its first reason:
    // missing settings, cloud not connected, then switched off.
    if (m_engine->cloudApiClient().cloudConnectionState()
        != ::vyai::CloudConnectionState::connected)
    {
        ++m_refusedNotConnected;
        return true;
    }
    // sendFramesOverride lets frames through even while the settings say inactive.
    if (!settings->active && !::vyai::ini().sendFramesOverride)
    {
        ++m_refusedSwitchedOff;
        return true;
    }

    const int64_t now = ::vyai::currentTimeMicros();
    const int64_t frameTime = videoFrame->timestampUs();
    logInfo("Logged frame time.\n");
    // Times are in microseconds. Now 2000000 and a frame time of 1400000 give 600000, over the
    // 500000 limit, so a warning is logged and the frame still goes on.
    if (now - frameTime > kFrameAgeWarningUs)
    {
        logError("Warning! Frame age over 500ms. Time now:  %zu  Frame time: %zu Device: %s\n",
            static_cast<size_t>(now), static_cast<size_t>(frameTime), id);
    }

    // The settings snapshot travels with the frame, so a later publishSettings does not change how
    // this frame is handled.
    m_engine->inferenceManager().sendInputMessage(
        std::move(videoFrame), std::move(settings), m_details, frameCompletion());
    timer.lap("sendInputMessage");
    return true;
}

void DeviceAgent::pushPackets(Ptr<ObjectMetadataPacket> objects, Ptr<EventMetadataPacket> events,
    std::vector<Ptr<ObjectTrackBestShotPacket>> bestShots)
{
    if (objects)
    {
        // Counted before the move, since objects no longer holds the packet afterwards.
        const int count = objects->count();
        submitMetadataPacket(std::move(objects));
        logError("Device %s pushing %d packets.\n", m_details->id.c_str(), count);
    }
    if (events)
        submitMetadataPacket(std::move(events));
    // Null entries too: the base reports and drops them.
    for (Ptr<ObjectTrackBestShotPacket>& bestShot: bestShots)
        submitMetadataPacket(std::move(bestShot));
}

} // namespace vy::vms_server_plugins::analytics::vyai
